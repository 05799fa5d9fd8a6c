// Compound sets (sets of tuples of basic values) to and from Python: a set
// of tuples (or a pandas MultiIndex) out; a set, list or other iterable of
// tuples, a pandas MultiIndex or the rows of a DataFrame's columns in.
#pragma once

#include "convert/conversion_env.h"
#include "kval.h"

#include <nanobind/nanobind.h>

namespace vordapy {

// The members of a compound set as a Python set of tuples, or with
// `as_pandas` as a pandas MultiIndex in the set's order.
nanobind::object compound_set_to_python(KVALmodel model, const conversion_env *env, KVALset set, bool as_pandas);

// Adds the members the Python object gives to a compound set being
// initialised.
void init_compound_set_from_python(const conversion_env &env, KVALset set, PyObject *object);

}  // namespace vordapy
