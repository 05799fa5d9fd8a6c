// Runtime entities -> Python values.
#pragma once

#include "convert/conversion_env.h"
#include "kval.h"

#include <nanobind/nanobind.h>

#include <cstdint>

namespace vordapy {

// Every function takes the loaded model the value belongs to and, while the
// model runs, the run's conversion environment (text values are converted
// only with its text support); `env` is null outside a run.

// The value of an entity with this type code and value slot: int, float,
// str, bool, None, range, set, list, dict (arrays) or, with `as_pandas`, a
// pandas Series for arrays.
nanobind::object to_python_value(KVALmodel model, const conversion_env *env, int32_t type_code, KVALvalue slot,
                                 bool as_pandas);

// A scalar of base type `base`.
nanobind::object scalar_to_python(KVALmodel model, const conversion_env *env, int32_t base, KVALvalue slot);

// Model.find_identifier on a loaded model.
nanobind::object find_identifier(KVALmodel model, const conversion_env *env, const char *identifier,
                                 nanobind::handle use_pandas);

}  // namespace vordapy
