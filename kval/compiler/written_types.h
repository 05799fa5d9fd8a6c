// Declarations as their source writes them, for editors: a type
// expression as text ("array(s in SITES) of decision binary"), an index
// set's name or range, the kind of value whose attributes an entity has.
#pragma once

#include "compiler/ast.h"

#include <string>

namespace kval::mc {

// A short expression as written (bounds, ranges); "..." for longer ones.
std::string simple_expr_text(const Expr *e);
// An array's index as written: its set's name or lo..hi.
std::string index_text(const ArrayIndex &ix);
// A type as the declaration writes it (long bounds and ranges shortened).
std::string type_expr_text(const TypeExpr &t);
// The kind of value whose attributes `.NAME` reads, for a base type:
// "decision", "constraint" or "linear" (of an entity or of an array's
// entries); "" for others.
const char *attribute_owner(int32_t base);
// The same for a type as written (null: "").
const char *written_element(const TypeExpr *t);

}  // namespace kval::mc
