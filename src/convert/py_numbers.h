// What kind of number a Python object is, as the conversions into the
// runtime need to know it: integers (Python's and numpy's, never booleans)
// and floating values (which an integer entity refuses rather than cuts).
#pragma once

#include <Python.h>

namespace vordapy {

// The numpy kind letter of a numpy scalar or array ('i', 'u', 'f', 'b'...),
// or 0 for an object without a dtype.
char numpy_kind(PyObject *object);

// An int other than bool, or a numpy signed or unsigned integer.
bool is_integer_like(PyObject *object);

// A value that is a floating number: a float, or an object that converts
// to float but has no __index__ (numpy floating scalars, Decimal,
// Fraction). numpy booleans are 0 or 1 and count as integers.
bool is_floating(PyObject *object);

}  // namespace vordapy
