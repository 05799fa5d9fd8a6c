// Direct element access to plain numpy arrays through the buffer protocol.
// Reading an element this way writes exactly the token that Python item
// access followed by `item()` would give, without creating a numpy scalar
// per element.
#pragma once

#include <Python.h>

#include <cstdint>

namespace vordapy::binary {

class token_writer;

class numeric_buffer {
public:
    numeric_buffer() = default;
    ~numeric_buffer();
    numeric_buffer(const numeric_buffer &) = delete;
    numeric_buffer &operator=(const numeric_buffer &) = delete;

    // Opens the buffer of an object whose type is exactly numpy.ndarray and
    // whose elements are native booleans, integers, or 32/64-bit reals.
    // False (and no Python error pending) for anything else.
    bool open(PyObject *array);

    int ndim() const { return view_.ndim; }
    Py_ssize_t extent(int axis) const { return view_.shape[axis]; }
    Py_ssize_t stride(int axis) const { return view_.strides[axis]; }
    const char *data() const { return static_cast<const char *>(view_.buf); }

    // Writes the element stored at `element` as its scalar token.
    void write_element(token_writer &out, const char *element) const;

private:
    enum class kind { boolean, signed_int, unsigned_int, real };
    Py_buffer view_{};
    bool open_ = false;
    kind kind_ = kind::real;
};

}  // namespace vordapy::binary
