#include "convert/numpy_column.h"

#include "base/py_modules.h"

#include <cstring>

namespace vordapy {

bool is_exact_type(PyObject *object, const char *module, const char *name) noexcept {
    PyObject *type = imported_attribute(module, name);
    // Comparing the type object itself makes an instance of a subclass give false.
    bool same = type && reinterpret_cast<PyObject *>(Py_TYPE(object)) == type;
    Py_XDECREF(type);
    return same;
}

namespace {

// An int attribute as int64; false (no error pending) otherwise.
bool int64_attribute(PyObject *object, const char *name, int64_t *value) {
    PyObject *attribute = PyObject_GetAttrString(object, name);
    if (!attribute || !PyLong_CheckExact(attribute)) {
        Py_XDECREF(attribute);
        PyErr_Clear();
        return false;
    }
    int overflow = 0;
    long long result = PyLong_AsLongLongAndOverflow(attribute, &overflow);
    Py_DECREF(attribute);
    // -1 is both a valid result and the error mark, so a step of -1 passes only because no error
    // is pending.
    if (overflow || (result == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return false;
    }
    *value = result;
    return true;
}

}  // namespace

numpy_column::~numpy_column() {
    if (open_) PyBuffer_Release(&view_);
}

char numpy_column::open_view(PyObject *object, Py_ssize_t length) {
    if (!is_exact_type(object, "numpy", "ndarray")) return 0;
    if (PyObject_GetBuffer(object, &view_, PyBUF_RECORDS_RO) != 0) {
        PyErr_Clear();
        return 0;
    }
    // Set before the checks below, so that the destructor releases the buffer of a refused array
    // too.
    open_ = true;
    const char *format = view_.format ? view_.format : "B";
    if (*format == '<' || *format == '=' || *format == '@') ++format;  // native order, as numpy reports it
    // The letter must stand alone: "<q" has become "q", while big-endian ">q" keeps its prefix and
    // is refused.
    if (view_.ndim != 1 || view_.shape[0] != length || std::strlen(format) != 1) return 0;
    return *format;
}

bool numpy_column::open(PyObject *object, Py_ssize_t length) {
    char format = open_view(object, length);
    // The size is tested apart from the letter because 'l' is a C long, 4 or 8 bytes depending on
    // the platform.
    if (view_.itemsize != 8) return false;
    if (format == 'd') kind_ = kind::real;
    else if (format == 'q' || format == 'l') kind_ = kind::integer;
    return kind_ != kind::none;
}

bool numpy_column::open_codes(PyObject *object, Py_ssize_t length) {
    char format = open_view(object, length);
    bool sized = view_.itemsize == 1 || view_.itemsize == 2 || view_.itemsize == 4 || view_.itemsize == 8;
    // strchr would find the terminating null for a format of 0, hence the extra test of format.
    if (sized && std::strchr("bhilq", format) && format) kind_ = kind::integer;
    return kind_ != kind::none;
}

bool numpy_column::open_values(PyObject *object, Py_ssize_t length) {
    char format = open_view(object, length);
    if (format == '?' && view_.itemsize == 1) kind_ = kind::boolean;
    else if (view_.itemsize == 8 && format == 'd') kind_ = kind::real;
    else if (view_.itemsize == 8 && (format == 'q' || format == 'l')) kind_ = kind::integer;
    return kind_ != kind::none;
}

bool integer_labels::open(PyObject *index, Py_ssize_t length) {
    length_ = length;
    if (is_exact_type(index, "pandas", "RangeIndex"))
        return int64_attribute(index, "start", &start_) && int64_attribute(index, "step", &step_);
    if (!is_exact_type(index, "pandas", "Index")) return false;
    PyObject *values = PyObject_GetAttrString(index, "values");
    if (!values) {
        PyErr_Clear();
        return false;
    }
    // open takes reals as well, so the kind is checked to refuse an index of floats.
    bool opened = column_.open(values, length) && column_.element_kind() == numpy_column::kind::integer;
    Py_DECREF(values);  // the open view keeps the array alive
    return opened;
}

bool integer_labels::all_within(int64_t low, int64_t high) const {
    // Labels computed from a step run in one direction, so the first and last bound them all:
    // start 10, step -3 and length 4 give 10, 7, 4, 1, and only 10 and 1 are compared. An overflow
    // on the way counts as out of range.
    if (column_.element_kind() != numpy_column::kind::integer) {
        if (length_ == 0) return true;
        int64_t span, last;  // start + (length - 1) * step, unless it overflows
        if (__builtin_mul_overflow(int64_t(length_ - 1), step_, &span) || __builtin_add_overflow(start_, span, &last))
            return false;
        return start_ >= low && start_ <= high && last >= low && last <= high;
    }
    for (Py_ssize_t i = 0; i < length_; ++i)
        if (column_.integer(i) < low || column_.integer(i) > high) return false;
    return true;
}

}  // namespace vordapy
