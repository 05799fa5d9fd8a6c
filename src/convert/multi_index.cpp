#include "convert/multi_index.h"

#include "base/py_modules.h"

#include <algorithm>
#include <cstring>

namespace nb = nanobind;

namespace vordapy {

namespace {

// A new reference to attribute `name`, or null with no error pending.
nb::object attribute(PyObject *object, const char *name) {
    PyObject *value = PyObject_GetAttrString(object, name);
    if (!value) PyErr_Clear();
    return nb::steal(value);
}

// numpy dtype kinds whose tolist() items are the labels pandas puts in a
// MultiIndex's tuples: dates and times are boxed by pandas, and extension
// arrays are no numpy arrays at all.
bool plain_level_kind(PyObject *values) {
    nb::object dtype = attribute(values, "dtype");
    nb::object kind = dtype.is_valid() ? attribute(dtype.ptr(), "kind") : nb::object();
    if (!kind.is_valid() || !PyUnicode_Check(kind.ptr())) return false;
    const char *letter = PyUnicode_AsUTF8(kind.ptr());
    if (!letter) {
        PyErr_Clear();
        return false;
    }
    // The length is tested first because strchr also finds the terminating null: an empty kind
    // would otherwise match.
    return std::strlen(letter) == 1 && std::strchr("iufbO", letter[0]);
}

}  // namespace

bool is_multi_index(PyObject *index) noexcept {
    PyObject *type = imported_attribute("pandas", "MultiIndex");
    if (!type) return false;
    int result = PyObject_IsInstance(index, type);
    Py_DECREF(type);
    // A failed instance check gives -1 with an error pending; it is cleared here and answered as
    // false.
    if (result < 0) PyErr_Clear();
    return result == 1;
}

bool multi_index_parts::open(PyObject *index, Py_ssize_t length, size_t levels, bool with_repeats) {
    length_ = length;
    if (!is_exact_type(index, "pandas", "MultiIndex")) return false;
    nb::object level_list = attribute(index, "levels"), code_list = attribute(index, "codes");
    if (!level_list.is_valid() || !code_list.is_valid()) return false;
    Py_ssize_t count = PyObject_Length(level_list.ptr());
    if (count < 0) PyErr_Clear();
    if (count != Py_ssize_t(levels) || PyObject_Length(code_list.ptr()) != count) {
        PyErr_Clear();
        return false;
    }
    for (size_t level = 0; level < levels; ++level)
        if (!open_level(level_list.ptr(), code_list.ptr(), level)) return false;
    return with_repeats || all_distinct(index);
}

bool multi_index_parts::open_level(PyObject *levels, PyObject *codes, size_t level) {
    nb::object labels = nb::steal(PySequence_GetItem(levels, Py_ssize_t(level)));
    nb::object level_codes = nb::steal(PySequence_GetItem(codes, Py_ssize_t(level)));
    if (!labels.is_valid() || !level_codes.is_valid()) {
        PyErr_Clear();
        return false;
    }
    nb::object values = attribute(labels.ptr(), "values");
    if (!values.is_valid() || !is_exact_type(values.ptr(), "numpy", "ndarray") || !plain_level_kind(values.ptr()))
        return false;
    nb::object listed = nb::steal(PyObject_CallMethod(values.ptr(), "tolist", nullptr));
    if (!listed.is_valid() || !PyList_CheckExact(listed.ptr())) {
        PyErr_Clear();
        return false;
    }
    auto column = std::make_unique<numpy_column>();
    if (!column->open_codes(level_codes.ptr(), length_)) return false;
    Py_ssize_t size = PyList_GET_SIZE(listed.ptr());
    // Every code must index the label list: with 3 labels, 0 to 2 pass. all_distinct relies on
    // this too, since a larger code could reach past its bitmap.
    for (Py_ssize_t i = 0; i < length_; ++i) {
        int64_t code = column->integer(i);
        if (code < 0 || code >= size) return false;  // a missing label
    }
    labels_.push_back(std::move(listed));
    codes_.push_back(std::move(column));
    return true;
}

// Distinct entries, judged by their codes: a bitmap over every combination
// of codes where that is small, pandas' own test otherwise.
bool multi_index_parts::all_distinct(PyObject *index) const {
    uint64_t combinations = 1;
    for (size_t level = 0; level < labels_.size(); ++level)
        if (__builtin_mul_overflow(combinations, uint64_t(label_count(level)), &combinations)) return false;
    // The bitmap may use 64 bits per entry, or 2^20 bits (128 KiB) where that is more: 1,000
    // entries allow 1,048,576 combinations, 100,000 entries allow 6,400,000.
    uint64_t affordable = std::max<uint64_t>(uint64_t(length_) * 64, uint64_t(1) << 20);
    if (combinations > affordable) {
        nb::object unique = attribute(index, "is_unique");
        return unique.is_valid() && unique.ptr() == Py_True;
    }
    std::vector<uint64_t> seen(size_t(combinations / 64 + 1), 0);
    for (Py_ssize_t i = 0; i < length_; ++i) {
        // The codes are read as digits of a mixed-radix number, one digit per level. With label
        // counts 3 and 4, codes (2, 1) give 2 * 4 + 1 = 9 of 12 combinations, so bit 9 of word 0.
        // A bit already set means a repeated entry.
        uint64_t combination = 0;
        for (size_t level = 0; level < labels_.size(); ++level)
            combination = combination * uint64_t(label_count(level)) + uint64_t(code(level, i));
        uint64_t bit = uint64_t(1) << (combination % 64);
        if (seen[combination / 64] & bit) return false;
        seen[combination / 64] |= bit;
    }
    return true;
}

}  // namespace vordapy
