// Short byte strings handled a word at a time: names, labels and index
// strings are a few bytes long, where a call to memcpy, memcmp or memchr of
// a variable length costs more than the work itself.
#pragma once

#include <bit>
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

// Strings of up to kShortBytes bytes (nearly all names and index strings)
// as two words, read with at most two loads where the input has room
// behind them.
constexpr size_t kShortBytes = 16;

// Up to kShortBytes bytes in memory order, zero past their length.
struct short_words {
    uint64_t lo, hi;
};

// The words at `bytes` with the bytes from `length` (0 to 16) on cleared.
inline short_words keep_first(short_words w, size_t length) {
    auto first = [](uint64_t word, size_t n) -> uint64_t {
        if (n >= 8) return word;
        if (n == 0) return 0;
        unsigned dropped = unsigned(8 - n) * 8;
        if constexpr (std::endian::native == std::endian::little) return word & (~0ull >> dropped);
        return word & (~0ull << dropped);
    };
    return short_words{first(w.lo, length), length > 8 ? first(w.hi, length - 8) : 0};
}

// The `length` (at most kShortBytes) bytes at `bytes`, of which `readable`
// (at least `length`) may be read. With 16 bytes readable, two loads;
// otherwise the bytes are copied into a zeroed block first, which gives
// the same words.
inline short_words load_short(const char *bytes, size_t length, size_t readable) {
    if (readable >= kShortBytes) return keep_first(short_words{word_at(bytes), word_at(bytes + 8)}, length);
    char block[kShortBytes] = {};
    for (size_t i = 0; i < length; ++i) block[i] = bytes[i];
    return short_words{word_at(block), word_at(block + 8)};
}

// True when no byte has its top bit set.
inline bool is_ascii(short_words w) { return ((w.lo | w.hi) & kHighBits) == 0; }

// The number of bytes before the first NUL of the first `length` bytes of
// `w` (zero past `length`), or `length` when there is none.
inline size_t nul_position(short_words w, size_t length) {
    constexpr uint64_t kLowBits = 0x0101010101010101ull;
    auto first_zero = [](uint64_t word) -> size_t {  // 8 when no byte is zero
        uint64_t zeros = (word - kLowBits) & ~word & kHighBits;  // exact up to the first zero byte
        if (!zeros) return 8;
        if constexpr (std::endian::native == std::endian::little) return size_t(std::countr_zero(zeros)) / 8;
        return size_t(std::countl_zero(zeros)) / 8;
    };
    size_t at = first_zero(w.lo);
    if (at == 8) at += first_zero(w.hi);
    return at < length ? at : length;
}

// memcpy(to, from, length) for `length` up to kShortBytes, in at most four
// overlapping moves.
inline void copy_short(char *to, const char *from, size_t length) {
    if (length >= 8) {
        uint64_t head = word_at(from), tail = word_at(from + length - 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + length - 8, &tail, 8);
    } else if (length >= 4) {
        uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + length - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + length - 4, &tail, 4);
    } else {
        for (size_t i = 0; i < length; ++i) to[i] = from[i];
    }
}

}  // namespace vordapy::binary::words
