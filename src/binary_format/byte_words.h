// Short byte strings handled a word at a time: names, labels and index
// strings are a few bytes long, where a call to memcpy, memcmp or memchr of
// a variable length costs more than the work itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vordapy::binary::words {

constexpr uint64_t kHighBits = 0x8080808080808080ull;

// The 8 bytes at `bytes` as a word in memory order.
inline uint64_t word_at(const char *bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// The `length` (0 to 7) bytes at `bytes` as the low bytes of a word, the
// rest zero, in at most three loads; reads nothing past the bytes.
inline uint64_t tail_word(const char *bytes, size_t length) {
    uint64_t word = 0;
    unsigned shift = 0;
    if (length & 4) {
        uint32_t part;
        std::memcpy(&part, bytes, 4);
        word = part;
        bytes += 4;
        shift = 32;
    }
    if (length & 2) {
        uint16_t part;
        std::memcpy(&part, bytes, 2);
        word |= uint64_t(part) << shift;
        bytes += 2;
        shift += 16;
    }
    if (length & 1) word |= uint64_t(uint8_t(*bytes)) << shift;
    return word;
}

// memcmp(a, b, length) == 0.
inline bool same_bytes(const char *a, const char *b, size_t length) {
    for (; length >= 8; a += 8, b += 8, length -= 8)
        if (word_at(a) != word_at(b)) return false;
    return tail_word(a, length) == tail_word(b, length);
}

// True when no byte has its top bit set.
inline bool is_ascii(const char *bytes, size_t length) {
    uint64_t bits = 0;
    for (; length >= 8; bytes += 8, length -= 8) bits |= word_at(bytes);
    return ((bits | tail_word(bytes, length)) & kHighBits) == 0;
}

// The number of bytes before the first NUL of the `length` at `bytes`, or
// `length` when there is none. Short strings are scanned inline (a byte loop
// beats word tricks below a few words); longer ones are memchr's job.
inline size_t length_before_nul(const char *bytes, size_t length) {
    constexpr size_t kScannedInline = 16;
    if (length <= kScannedInline) {
        for (size_t i = 0; i < length; ++i)
            if (bytes[i] == '\0') return i;
        return length;
    }
    const void *nul = std::memchr(bytes, '\0', length);
    return nul ? size_t(static_cast<const char *>(nul) - bytes) : length;
}

}  // namespace vordapy::binary::words
