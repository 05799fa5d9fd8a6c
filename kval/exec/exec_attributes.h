// Attributes of whole entities of variables or constraints, as data: what
// `ship.sol` or `meet.dual` stands for in an init-to block and through the
// entity interface. A scalar gives one real; an array gives an array of
// reals over the same index sets with an entry per entry of it (a dense
// one every entry, a sparse one those it has). Reading never fails: a
// variable without its column or a constraint never stated, and every
// value before a solve, give 0, as the entities' own values do.
#pragma once

#include "exec/exec_objects.h"
#include "program/program.h"

#include <string_view>

namespace kval::exec {

class ModelData;

// Attribute `which` (attributes.h) of the variable (`base`
// KVAL_BASE_DECISION) or constraint in `cell`.
double entity_attribute(const ModelData &data, int32_t base, uint32_t which, Cell cell);

// Binds `to` (an array of reals) to the index sets of `from` and fills it
// with the attribute of each of its entries.
void fill_attribute_array(const ModelData &data, ArrayObj &from, uint32_t which, ArrayObj &to);

// ATTRGET: entity `to` := the attribute of entity `from`.
void store_attribute(ModelData &data, uint32_t to, uint32_t from, uint32_t which);

// An attribute named as `ENTITY.ATTR`, of a public entity of variables or
// constraints.
struct NamedAttribute {
    uint32_t global = 0;
    int32_t base = 0;    // KVAL_BASE_DECISION or KVAL_BASE_CONSTRAINT
    uint32_t which = 0;
    bool array = false;
};
bool find_named_attribute(const Program &p, std::string_view name, NamedAttribute &out);

}  // namespace kval::exec
