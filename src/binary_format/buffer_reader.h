// Tokens decoded straight from a byte buffer, with the interface of
// token_reader (token_io.h), strings aside, and the library's results: the same values, the
// same statuses in the same failures, so that reading a buffer in place reads
// exactly as reading it through a bindrv context over memory_source does.
// There are no transfer calls, and strings are handed out as views of the
// buffer rather than copied into a heap buffer of their own.
#pragma once

#include "binary_format/token_io.h"
#include "bindrv/string_payload.h"
#include "bindrv/token_decoding.h"

#include <cstdint>
#include <cstring>

namespace vordapy::binary {

class buffer_reader {
public:
    buffer_reader(const uint8_t *data, size_t size) : at_(data), end_(data + size) {}

    // The kind of the next token (BINDRV_TYP_*) without consuming it, or
    // BINDRV_EOF at end of input.
    int next_kind() const { return at_ < end_ ? decoding::kind_of(*at_) : BINDRV_EOF; }

    // Inline, as get_real: the reader's loops read numbers more than anything.
    [[gnu::always_inline]] int64_t get_long() {
        int kind = next_kind();
        if (kind == BINDRV_TYP_INT) {
            int32_t value;
            if (take_int(&value) != BINDRV_OK) native_call_error("bindrv_getlong", BINDRV_EOF);
            return value;
        }
        if (kind != BINDRV_TYP_LONG) native_call_error("bindrv_getlong", kind);
        unsigned length = decoding::int_payload_length(*at_);
        if (!has_payload(length)) native_call_error("bindrv_getlong", BINDRV_EOF);
        int64_t value = decoding::long_value(*at_, magnitude(length));
        at_ += 1 + length;
        return value;
    }

    [[gnu::always_inline]] double get_real() {
        int kind = next_kind();
        if (kind == BINDRV_TYP_INT) {
            int32_t value;
            if (take_int(&value) != BINDRV_OK) native_call_error("bindrv_getreal", BINDRV_EOF);
            return double(value);
        }
        if (kind != BINDRV_TYP_REAL) native_call_error("bindrv_getreal", kind);
        unsigned length = *at_ & BINDRV_PARAM_MASK;
        if (length > BINDRV_NUMBER_MAX_BYTES || !has_payload(length)) native_call_error("bindrv_getreal", BINDRV_EOF);
        double value = has_window() ? decoding::real_in_window(at_ + 1, length) : decoding::real_of(at_ + 1, length);
        at_ += 1 + length;
        return value;
    }

    bool get_bool() {
        int kind = next_kind();
        if (kind != BINDRV_TYP_BOOL) native_call_error("bindrv_getbool", kind);
        return (*at_++ & BINDRV_BOOL_VALUE) != 0;
    }

    int32_t get_ctrl() {
        int kind = next_kind();
        if (kind != BINDRV_TYP_CTRL) native_call_error("bindrv_getctrl", kind);
        return *at_++ & BINDRV_PARAM_MASK;
    }

    // The string token's payload, a view of the buffer (valid while it is)
    // in which a NUL ends the string, and how many bytes from its start the
    // buffer holds. Inline, and a plain view with no owner to destroy, since
    // index strings are read as often as numbers. (token_reader's get_text
    // gives the library's copy, cut at the NUL.)
    [[gnu::always_inline]] string_payload get_payload() {
        int kind = next_kind();
        if (kind != BINDRV_TYP_STRING) native_call_error("bindrv_getstring", kind);
        size_t length = *at_++ & BINDRV_PARAM_MASK;  // the header is consumed first, as the library does
        if (length == BINDRV_STRING_LONG_FORM) {
            int32_t extension;
            if (next_kind() != BINDRV_TYP_INT || take_int(&extension) != BINDRV_OK || extension < 0)
                native_call_error("bindrv_getstring", BINDRV_EOF);
            length = size_t(extension) + BINDRV_STRING_LONG_BASE;
        }
        size_t readable = size_t(end_ - at_);
        if (readable < length) native_call_error("bindrv_getstring", BINDRV_EOF);
        const char *bytes = reinterpret_cast<const char *>(at_);
        at_ += length;
        return string_payload{bytes, length, readable};
    }

private:
    bool has_payload(unsigned length) const { return size_t(end_ - at_) > length; }

    // True when the 8 bytes behind the header at the cursor are in the
    // buffer, so that a number's payload can be read with one load.
    bool has_window() const { return size_t(end_ - at_) > BINDRV_NUMBER_MAX_BYTES; }

    // The magnitude in the `length` bytes behind the header at the cursor.
    uint64_t magnitude(unsigned length) const {
        return has_window() ? decoding::magnitude_in_window(at_ + 1, length) : decoding::magnitude_of(at_ + 1, length);
    }

    // Decodes the INT token at the cursor (its kind checked), as the library
    // does: BINDRV_EOF when the payload is short.
    int take_int(int32_t *value) {
        uint8_t header = *at_;
        if ((header & BINDRV_CLASS_MASK) != BINDRV_CLASS_MULTI_INT) {
            *value = decoding::small_int(header);
            ++at_;
            return BINDRV_OK;
        }
        unsigned length = decoding::int_payload_length(header);
        if (!has_payload(length)) return BINDRV_EOF;
        *value = decoding::int_value(header, magnitude(length));
        at_ += 1 + length;
        return BINDRV_OK;
    }

    const uint8_t *at_;
    const uint8_t *end_;
};

}  // namespace vordapy::binary
