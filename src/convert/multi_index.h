// The levels and codes of a pandas MultiIndex, read so that a Series over
// it can fill an array of as many dimensions without a Python object per
// entry. Only the plain form is opened: the labels an entry gives are then
// exactly the items of its tuple in `index.tolist()`.
#pragma once

#include "convert/numpy_column.h"

#include <nanobind/nanobind.h>

#include <Python.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace vordapy {

// True when `index` is a pandas.MultiIndex (or a subclass). Never raises.
bool is_multi_index(PyObject *index) noexcept;

class multi_index_parts {
public:
    // Opens exactly a pandas.MultiIndex of `length` entries and `levels`
    // levels whose every level is a numpy array of integers, reals,
    // booleans or objects, whose codes name no missing label (-1) and
    // whose entries are all distinct. False (no Python error pending) for
    // anything else: such an index keeps the form of a dict keyed by its
    // tuples, where a missing label is NaN and repeated keys collapse.
    // `with_repeats` opens an index whose entries may repeat, for a caller
    // whose outcome the repeats cannot change (entries taken in order, a
    // repeat's value replacing the earlier one's as a dict's would).
    bool open(PyObject *index, Py_ssize_t length, size_t levels, bool with_repeats = false);

    // The labels of level `level` as `tolist()` gives them (a list).
    PyObject *labels(size_t level) const { return labels_[level].ptr(); }
    Py_ssize_t label_count(size_t level) const { return PyList_GET_SIZE(labels_[level].ptr()); }
    int64_t code(size_t level, Py_ssize_t entry) const { return codes_[level]->integer(entry); }

    // True when the entries of the opened index are all distinct.
    bool all_distinct(PyObject *index) const;

private:
    bool open_level(PyObject *levels, PyObject *codes, size_t level);

    Py_ssize_t length_ = 0;
    std::vector<nanobind::object> labels_;
    std::vector<std::unique_ptr<numpy_column>> codes_;
};

}  // namespace vordapy
