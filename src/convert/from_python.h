// Python values -> runtime scalars, sets and lists (during data blocks read
// from Python), and the conversion of one value that arrays use too.
#pragma once

#include "convert/conversion_env.h"
#include "kval.h"

#include <Python.h>

#include <cstdint>

namespace vordapy {

// Every function converts within the callback and run that `env` describes.

// One Python value as a value slot of base type 1 to 4.
KVALvalue python_to_value(const conversion_env &env, int32_t base, PyObject *object);

// Stores a str as the text value at `destination` when the run has text
// support and `base` is its text type; false when text cannot be stored.
bool store_text(const conversion_env &env, int32_t base, PyObject *object, void *destination);

// The set or list filled under `label`, which a refused item's message names.
void init_set_from_python(const conversion_env &env, KVALset set, int32_t base, PyObject *object,
                          const char *label);
void init_list_from_python(const conversion_env &env, KVALlist list, int32_t base, PyObject *object,
                           const char *label);
void init_scalar_from_python(const conversion_env &env, void *storage, int32_t base, PyObject *object);

}  // namespace vordapy
