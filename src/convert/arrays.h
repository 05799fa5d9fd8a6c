// Python values -> runtime arrays (during data blocks read from Python).
#pragma once

#include "convert/array_messages.h"
#include "convert/conversion_env.h"
#include "kval.h"

#include <Python.h>

#include <cstdint>

namespace vordapy {

// Fills the array from a dict, numpy array, pandas Series or DataFrame,
// list or tuple; the array's initialisation is ended on every way out.
// Failures name `who` (the block's label) with the key at fault.
void init_array_from_python(const conversion_env &env, KVALarray array, int32_t base, PyObject *object,
                            const array_identity &who = {});

}  // namespace vordapy
