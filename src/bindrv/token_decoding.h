// What a token header and its payload mean, apart from where the bytes come
// from: the token library reads them through its transfer function, the
// in-place reader (buffer_reader.h) straight from a buffer, and both decode
// them here, so that they cannot disagree.
#pragma once

#include "bindrv/bindrv.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace vordapy::binary::decoding {

// The kind bindrv_nexttoken reports for a header: the class, with a
// multi-byte integer of 5 to 8 bytes reported as LONG.
constexpr int kind_of_header(uint8_t header) {
    switch (header & BINDRV_CLASS_MASK) {
        case BINDRV_CLASS_SMALL_POS:
        case BINDRV_CLASS_SMALL_NEG:
            return BINDRV_TYP_INT;
        case BINDRV_CLASS_MULTI_INT:
            return (header & BINDRV_INT_LONG) ? BINDRV_TYP_LONG : BINDRV_TYP_INT;
        default:
            return header & BINDRV_CLASS_MASK;
    }
}

// kind_of_header of every header byte, so that finding the kind of a token
// is one load rather than a switch over its class.
struct header_kinds {
    uint16_t kind[256];
    constexpr header_kinds() : kind() {
        for (int header = 0; header < 256; ++header) kind[header] = uint16_t(kind_of_header(uint8_t(header)));
    }
};
inline constexpr header_kinds kHeaderKinds{};

inline int kind_of(uint8_t header) { return kHeaderKinds.kind[header]; }

// The value of a header of the classes SMALL_POS and SMALL_NEG.
inline int32_t small_int(uint8_t header) {
    int32_t parameter = header & BINDRV_PARAM_MASK;
    return (header & BINDRV_CLASS_MASK) == BINDRV_CLASS_SMALL_POS ? parameter : ~parameter;
}

// Payload length of a multi-byte integer header: 1 to 8.
inline unsigned int_payload_length(uint8_t header) { return (header & BINDRV_INT_LENGTH_MASK) + 1u; }

// The little-endian magnitude in `length` bytes.
inline uint64_t magnitude_of(const uint8_t *payload, unsigned length) {
    uint64_t m = 0;
    for (unsigned i = 0; i < length; ++i) m |= uint64_t(payload[i]) << (8 * i);
    return m;
}

// magnitude_of where the 8 bytes at `payload` may all be read: one load,
// cut to the payload.
inline uint64_t magnitude_in_window(const uint8_t *payload, unsigned length) {
    if constexpr (std::endian::native != std::endian::little) return magnitude_of(payload, length);
    uint64_t m;
    std::memcpy(&m, payload, sizeof m);
    return length >= 8 ? m : m & ((uint64_t(1) << (8 * length)) - 1);
}

// The signed value of a multi-byte INT (1 to 4 bytes): the magnitude taken
// as 32 bits, negated for a negative header.
inline int32_t int_value(uint8_t header, uint64_t magnitude) {
    uint32_t m = uint32_t(magnitude);
    return int32_t((header & BINDRV_INT_NEGATIVE) ? 0u - m : m);
}

// The signed value of a LONG (5 to 8 bytes).
inline int64_t long_value(uint8_t header, uint64_t magnitude) {
    return int64_t((header & BINDRV_INT_NEGATIVE) ? 0u - magnitude : magnitude);
}

// The double whose binary64 pattern starts with the `length` (0 to 8) bytes
// of `payload`, most significant first; the rest of the pattern is zero.
inline double real_of(const uint8_t *payload, unsigned length) {
    uint64_t bits;
    if (length == BINDRV_NUMBER_MAX_BYTES) {  // all eight bytes: one load
        std::memcpy(&bits, payload, sizeof bits);
        if constexpr (std::endian::native == std::endian::little) bits = __builtin_bswap64(bits);
    } else {  // trailing zero bytes left out: a byte at a time, no call to memcpy
        bits = 0;
        for (unsigned i = 0; i < length; ++i) bits |= uint64_t(payload[i]) << (8 * (BINDRV_NUMBER_MAX_BYTES - 1 - i));
    }
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// real_of where the 8 bytes at `payload` may all be read: one load, the
// bytes past the payload cleared.
inline double real_in_window(const uint8_t *payload, unsigned length) {
    uint64_t bits;
    std::memcpy(&bits, payload, sizeof bits);
    if constexpr (std::endian::native == std::endian::little) bits = __builtin_bswap64(bits);
    if (length < BINDRV_NUMBER_MAX_BYTES) bits = length == 0 ? 0 : bits & (~uint64_t(0) << (8 * (8 - length)));
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace vordapy::binary::decoding
