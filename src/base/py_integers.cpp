#include "base/py_integers.h"

#include "base/errors.h"
#include "base/py_ref.h"

namespace vordapy {

int64_t int64_of_integer(PyObject *integer) {
    int overflow = 0;
    long long value = PyLong_AsLongLongAndOverflow(integer, &overflow);
    if (overflow || (value == -1 && PyErr_Occurred())) raise_bad_cast();
    return value;
}

int32_t int32_of_int(PyObject *integer) {
    if (!PyLong_Check(integer)) raise_bad_cast();
    int64_t value = int64_of_integer(integer);
    if (value < INT32_MIN || value > INT32_MAX) raise_bad_cast();
    return int32_t(value);
}

Py_ssize_t python_length(PyObject *object) {
    Py_ssize_t length = PyObject_Length(object);
    if (length < 0) raise_python_error();
    return length;
}

int32_t len_method_as_int32(PyObject *object) {
    nanobind::object length = own(PyObject_CallMethod(object, "__len__", nullptr));
    long long value = PyLong_AsLongLong(length.ptr());
    if (value == -1 && PyErr_Occurred()) raise_python_error();
    if (value < 0 || value > INT32_MAX) raise_bad_cast();
    return int32_t(value);
}

}  // namespace vordapy
