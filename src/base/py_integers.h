// Python integers and lengths as fixed-width C++ integers. Each function
// has its own contract for what it refuses; callers pick the one whose
// failures are theirs.
#pragma once

#include <Python.h>

#include <cstdint>

namespace vordapy {

// The value of an int, or of an object with __index__, as int64; a failed
// cast when the object has no integer value or the value does not fit.
int64_t int64_of_integer(PyObject *integer);

// The value of an int (or a subclass) as int32; a failed cast for any other
// object and for a value beyond int32.
int32_t int32_of_int(PyObject *integer);

// len(object) as Python computes it; raises the pending Python error when
// the object has no length.
Py_ssize_t python_length(PyObject *object);

// The result of calling the object's own __len__ method, as int32: a failed
// call or a result that is not an integer raises the pending Python error,
// a negative result or one beyond int32 is a failed cast.
int32_t len_method_as_int32(PyObject *object);

}  // namespace vordapy
