// Runtime entities -> Python values.
#pragma once

#include "kval.h"
#include "model/model.h"

#include <nanobind/nanobind.h>

#include <cstdint>

namespace vordapy {

// The value of an entity with this type code and value slot: int, float,
// str, bool, None, range, set, list, dict (arrays) or, with `as_pandas`, a
// pandas Series for arrays.
nanobind::object to_python_value(const Model &model, int32_t type_code, KVALvalue slot, bool as_pandas);

// A scalar of base type `base`.
nanobind::object scalar_to_python(const Model &model, int32_t base, KVALvalue slot);

// Model.find_identifier.
nanobind::object find_identifier(Model &model, const char *identifier, nanobind::handle use_pandas);

}  // namespace vordapy
