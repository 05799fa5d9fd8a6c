/*
 * Takes a view of a numpy array's memory, classifies its element type once, and then turns raw
 * elements into scalar tokens. open() must succeed before anything else is used, because the
 * accessors and write_element() rely on the view and kind it stores. The view is held until the
 * destructor releases it. An array that open() refuses leaves no Python error, so the caller can
 * fall back to item access.
 */
#include "binary_format/numeric_buffer.h"

#include "binary_format/token_io.h"

#include <cstring>

namespace vordapy::binary {

numeric_buffer::~numeric_buffer() {
    if (open_) PyBuffer_Release(&view_);
}

bool numeric_buffer::open(PyObject *array) {
    // Subclasses may change item access, so only the plain type qualifies.
    if (std::strcmp(Py_TYPE(array)->tp_name, "numpy.ndarray") != 0) return false;
    // Asks for format and strides but not for write access, so read-only arrays and non-contiguous
    // slices qualify too.
    if (PyObject_GetBuffer(array, &view_, PyBUF_RECORDS_RO) != 0) {
        PyErr_Clear();
        return false;
    }
    open_ = true;
    // In the buffer protocol a null format means unsigned bytes.
    const char *format = view_.format ? view_.format : "B";
    if (*format == '@' || *format == '=' || *format == '<') ++format;  // native little-endian order
    Py_ssize_t size = view_.itemsize;
    // Exactly one type letter may remain: "<i" has become "i" and passes, while big-endian ">i"
    // keeps its prefix and is refused.
    bool known = format[0] != '\0' && format[1] == '\0';
    if (known) {
        switch (format[0]) {
            case '?': kind_ = kind::boolean; known = size == 1; break;
            case 'b': case 'h': case 'i': case 'l': case 'q':
                // The width comes from itemsize, not the letter, since 'l' is 4 bytes on some
                // platforms and 8 on others.
                kind_ = kind::signed_int; known = size == 1 || size == 2 || size == 4 || size == 8; break;
            case 'B': case 'H': case 'I': case 'L': case 'Q':
                kind_ = kind::unsigned_int; known = size == 1 || size == 2 || size == 4 || size == 8; break;
            case 'f': kind_ = kind::real; known = size == 4; break;
            case 'd': kind_ = kind::real; known = size == 8; break;
            default: known = false;
        }
    }
    // extent() and stride() index these two arrays without a check, so a view lacking either is
    // given back.
    if (!known || !view_.shape || !view_.strides) {
        PyBuffer_Release(&view_);
        open_ = false;
        return false;
    }
    return true;
}

namespace {

template <typename T>
T load(const char *element) {
    T value;
    // Array elements may be unaligned, so the bytes are copied instead of dereferencing a cast
    // pointer.
    std::memcpy(&value, element, sizeof value);
    return value;
}

}  // namespace

void numeric_buffer::write_element(token_writer &out, const char *element) const {
    switch (kind_) {
        case kind::boolean:
            out.put_bool(*element != 0);
            return;
        case kind::real:
            out.put_real(view_.itemsize == 4 ? double(load<float>(element)) : load<double>(element));
            return;
        case kind::signed_int:
            switch (view_.itemsize) {
                case 1: out.put_long(load<int8_t>(element)); return;
                case 2: out.put_long(load<int16_t>(element)); return;
                case 4: out.put_long(load<int32_t>(element)); return;
                // Only 8 bytes can be left here, as open() admits no widths but 1, 2, 4 and 8.
                default: out.put_long(load<int64_t>(element)); return;
            }
        case kind::unsigned_int:
            switch (view_.itemsize) {
                case 1: out.put_long(load<uint8_t>(element)); return;
                case 2: out.put_long(load<uint16_t>(element)); return;
                case 4: out.put_long(load<uint32_t>(element)); return;
                default: {
                    uint64_t value = load<uint64_t>(element);
                    // Tokens carry signed 64-bit values: 9223372036854775807 is written,
                    // 9223372036854775808 raises instead of wrapping to a negative number.
                    if (value > uint64_t(INT64_MAX)) raise_bad_cast();  // as for a too large int
                    out.put_long(int64_t(value));
                    return;
                }
            }
    }
}

}  // namespace vordapy::binary
