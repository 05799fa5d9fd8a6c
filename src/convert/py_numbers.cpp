/*
 * Sorts Python and numpy values into integers and floating numbers. Checks on the C type settle
 * Python's own numbers without an attribute lookup; numpy_kind is asked about what remains, and
 * clears lookup errors.
 */
#include "convert/py_numbers.h"

#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vordapy {

char numpy_kind(PyObject *object) {
    PyObject *dtype = nullptr;
    if (PyObject_GetOptionalAttrString(object, "dtype", &dtype) <= 0) {
        PyErr_Clear();
        return 0;
    }
    nb::object held_dtype = nb::steal(dtype);
    PyObject *kind = nullptr;
    if (PyObject_GetOptionalAttrString(dtype, "kind", &kind) <= 0) {
        PyErr_Clear();
        return 0;
    }
    nb::object held_kind = nb::steal(kind);
    if (!PyUnicode_Check(kind) || PyUnicode_GetLength(kind) != 1) return 0;
    Py_UCS4 letter = PyUnicode_ReadChar(kind, 0);
    return letter < 128 ? char(letter) : 0;
}

bool is_integer_like(PyObject *object) {
    // bool is a subclass of int, so PyLong_Check accepts it and it must be excluded.
    if (PyLong_Check(object)) return !PyBool_Check(object);
    char kind = numpy_kind(object);
    return kind == 'i' || kind == 'u';
}

bool is_floating(PyObject *object) {
    if (PyFloat_Check(object)) return true;
    if (PyIndex_Check(object)) return false;  // int, bool, numpy integers
    PyNumberMethods *number = Py_TYPE(object)->tp_as_number;
    if (!number || !number->nb_float) return false;  // str and bytes are parsed as int() does
    // A numpy boolean reaching this point also offers nb_float; its kind keeps it from counting as
    // floating.
    return numpy_kind(object) != 'b';
}

}  // namespace vordapy
