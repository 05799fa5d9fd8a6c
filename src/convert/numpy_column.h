// Bulk access to the numbers of a pandas Series and its index through the
// buffer protocol, so that a Series can cross without one Python object
// per entry. Only the plain cases are opened; anything else is left to the
// item-by-item path, which gives the documented results and messages.
#pragma once

#include <Python.h>

#include <cstdint>

namespace vordapy {

// True when the type of `object` is exactly `module`.`name` of an already
// imported module. Never raises.
bool is_exact_type(PyObject *object, const char *module, const char *name) noexcept;

// A one-dimensional numpy array (exactly numpy.ndarray) of 64-bit reals or
// 64-bit signed integers, read in place; opened by open_codes, signed
// integers of any width, and by open_values, booleans too.
class numpy_column {
public:
    enum class kind { none, real, integer, boolean };

    numpy_column() = default;
    ~numpy_column();
    numpy_column(const numpy_column &) = delete;
    numpy_column &operator=(const numpy_column &) = delete;

    // Opens `object` when it is such an array of `length` elements; false
    // (and no Python error pending) for anything else.
    bool open(PyObject *object, Py_ssize_t length);
    // The codes of a pandas MultiIndex level: int8 to int64.
    bool open_codes(PyObject *object, Py_ssize_t length);
    // What open takes, and numpy booleans.
    bool open_values(PyObject *object, Py_ssize_t length);

    kind element_kind() const { return kind_; }
    double real(Py_ssize_t i) const { return *reinterpret_cast<const double *>(at(i)); }
    int64_t integer(Py_ssize_t i) const {
        switch (view_.itemsize) {
            case 1: return *reinterpret_cast<const int8_t *>(at(i));
            case 2: return *reinterpret_cast<const int16_t *>(at(i));
            case 4: return *reinterpret_cast<const int32_t *>(at(i));
            default: return *reinterpret_cast<const int64_t *>(at(i));
        }
    }
    bool boolean(Py_ssize_t i) const { return *reinterpret_cast<const uint8_t *>(at(i)) != 0; }

private:
    // Opens the buffer of a one-dimensional numpy array of `length`
    // elements; the format letter in native order, or 0.
    char open_view(PyObject *object, Py_ssize_t length);
    const char *at(Py_ssize_t i) const { return static_cast<const char *>(view_.buf) + i * view_.strides[0]; }
    Py_buffer view_{};
    bool open_ = false;
    kind kind_ = kind::none;
};

// The integer labels of a pandas index of `length` entries without item
// access: a RangeIndex computed from its start and step, an index over a
// numpy array of 64-bit integers read in place. False for anything else.
class integer_labels {
public:
    bool open(PyObject *index, Py_ssize_t length);
    int64_t operator[](Py_ssize_t i) const {
        return column_.element_kind() == numpy_column::kind::integer ? column_.integer(i) : start_ + i * step_;
    }
    // True when every label lies in [low, high].
    bool all_within(int64_t low, int64_t high) const;

private:
    numpy_column column_;
    int64_t start_ = 0, step_ = 1;
    Py_ssize_t length_ = 0;
};

}  // namespace vordapy
