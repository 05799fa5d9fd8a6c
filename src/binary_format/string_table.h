// The str objects of the index strings read in one call, one per distinct
// value, held to the end of the call. Streams repeat the same names and
// index parts over and over (every key of a table names its row), so each
// is decoded once and shared; strings are immutable, so sharing them changes
// nothing for the caller. Nothing is evicted.
//
// A string is looked up by its token's payload: the bytes the token holds,
// a NUL among them ending the string. Payloads of up to kShortBytes bytes
// (nearly every index string) are their own key, two words and a length,
// compared without touching the str they map to; equal keys always make
// equal strings, and two payloads that differ only past a NUL are two keys
// for equal strings, which costs a slot and nothing else. A longer string
// is cut at its NUL first and compared with the bytes of the str.
//
// The first kAlwaysShared strings are always added. Beyond them a new string
// is added only while sharing pays, that is while at least one lookup in
// kPaysOff finds its string: a stream of distinct strings then stops growing
// a table that every later lookup would miss in memory, while a table that
// is read again and again keeps growing. While it takes no new strings,
// only a sample of the strings is looked up at all.
#pragma once

#include "base/errors.h"
#include "bindrv/byte_words.h"
#include "bindrv/string_payload.h"

#include <nanobind/nanobind.h>

#include <bit>
#include <cstdint>
#include <vector>

namespace vordapy::binary {

class string_table {
public:
    string_table() = default;
    ~string_table() {
        for (const slot &s : slots_) Py_XDECREF(s.text);
    }
    string_table(const string_table &) = delete;
    string_table &operator=(const string_table &) = delete;

    // The str of the payload: the one made before for an equal key, or the
    // one `make(payload)` returns (a new reference). A new reference either
    // way.
    template <typename Make>
    [[gnu::always_inline]] nanobind::object find_or_add(string_payload payload, Make make) {
        if (closed() && ++passed_ % kSampled != 0) [[unlikely]] return make(payload);
        size_t length = payload.length;
        if (length > kShortBytes) [[unlikely]] {
            length = words::length_before_nul(payload.bytes, length);
            if (length > kShortBytes) return find_or_add_long(payload.bytes, length, make);
        }
        key k = short_key(payload.bytes, length, payload.readable);
        uint32_t hash = short_hash(k);
        if (slots_.empty()) [[unlikely]] resize(kInitialSlots);
        size_t at = hash >> shift_;
        for (;; at = (at + 1) & mask()) {
            const slot &s = slots_[at];
            if (!s.text) break;
            if (s.hash == hash && s.lo == k.lo && s.hi == k.hi && s.length == k.length) {
                ++found_;
                return nanobind::borrow(s.text);
            }
        }
        return add(at, k, hash, make(string_payload{payload.bytes, length, payload.readable}));
    }

private:
    static constexpr size_t kShortBytes = words::kShortBytes;
    static constexpr size_t kInitialSlots = 64;  // a power of two
    static constexpr size_t kAlwaysShared = 4096;
    static constexpr size_t kPaysOff = 8;
    static constexpr size_t kSampled = 16;

    // True while the table takes no new strings: then only one string in
    // kSampled is looked up (and counted), since nearly every lookup would
    // miss, and the others are made at once.
    bool closed() const { return used_ >= kAlwaysShared && found_ * kPaysOff < missed_; }

    // The bytes of a string (zero-filled past its length) and its length;
    // the first kShortBytes bytes of a longer string.
    struct key {
        uint64_t lo, hi;
        uint32_t length;
    };

    struct slot {
        uint64_t lo = 0, hi = 0;
        uint32_t length = 0;
        uint32_t hash = 0;         // the slot's place is the top bits of this
        PyObject *text = nullptr;  // owned; none in a free slot
    };

    size_t mask() const { return slots_.size() - 1; }

    static key short_key(const char *bytes, size_t length, size_t readable) {
        words::short_words w = words::load_short(bytes, length, readable);
        return key{w.lo, w.hi, uint32_t(length)};
    }

    // Multiplicative hashing: the top bits of the product depend on every
    // bit of the key.
    static uint32_t short_hash(const key &k) {
        uint64_t h = (k.lo ^ std::rotl(k.hi * 0x9E3779B97F4A7C15ull, 29) ^ k.length) * 0xD6E8FEB86659FD93ull;
        return uint32_t(h >> 32);
    }

    // Every 8-byte word (the last one zero-filled) through a full 64-bit
    // mix, so that strings differing in any byte spread over all slots.
    static uint32_t long_hash(const char *bytes, size_t length) {
        uint64_t h = length;
        for (; length >= 8; bytes += 8, length -= 8) h = mix(h ^ words::word_at(bytes));
        return uint32_t(mix(h ^ words::tail_word(bytes, length)) >> 32);
    }

    static uint64_t mix(uint64_t h) {
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
        h *= 0xC4CEB9FE1A85EC53ull;
        return h ^ (h >> 33);
    }

    // True when the str `text` has exactly these UTF-8 bytes. An ASCII str
    // (nearly every index string) holds its bytes right behind its header.
    static bool holds(PyObject *text, const char *bytes, size_t length) {
        if (PyUnicode_IS_COMPACT_ASCII(text))
            return size_t(PyUnicode_GET_LENGTH(text)) == length &&
                   words::same_bytes(reinterpret_cast<const char *>(PyUnicode_1BYTE_DATA(text)), bytes, length);
        Py_ssize_t size = 0;
        const char *utf8 = PyUnicode_AsUTF8AndSize(text, &size);  // cached in the str
        if (!utf8) raise_bad_cast();
        return size_t(size) == length && words::same_bytes(utf8, bytes, length);
    }

    // A string longer than kShortBytes, without a NUL in its `length` bytes.
    template <typename Make>
    [[gnu::noinline]] nanobind::object find_or_add_long(const char *bytes, size_t length, Make &make) {
        key k{words::word_at(bytes), words::word_at(bytes + 8), uint32_t(length)};
        uint32_t hash = long_hash(bytes, length);
        if (slots_.empty()) resize(kInitialSlots);
        size_t at = hash >> shift_;
        for (;; at = (at + 1) & mask()) {
            const slot &s = slots_[at];
            if (!s.text) break;
            if (s.hash == hash && s.length == k.length && s.lo == k.lo && s.hi == k.hi &&
                holds(s.text, bytes, length)) {
                ++found_;
                return nanobind::borrow(s.text);
            }
        }
        return add(at, k, hash, make(string_payload{bytes, length, length}));
    }

    // Counts a lookup that missed and keeps its new string in the free slot
    // `at` while sharing pays.
    nanobind::object add(size_t at, const key &k, uint32_t hash, nanobind::object text) {
        ++missed_;
        if (closed()) return text;
        slot &s = slots_[at];
        s.lo = k.lo;
        s.hi = k.hi;
        s.length = k.length;
        s.hash = hash;
        s.text = Py_NewRef(text.ptr());
        if (++used_ * 4 > slots_.size() * 3) resize(slots_.size() * 2);
        return text;
    }

    // Rehashes into `count` slots (a power of two). The strings keep their
    // references; only their places move.
    void resize(size_t count) {
        std::vector<slot> slots(count);
        unsigned shift = 32 - unsigned(std::countr_zero(count));
        for (const slot &s : slots_) {
            if (!s.text) continue;
            size_t at = s.hash >> shift;
            while (slots[at].text) at = (at + 1) & (count - 1);
            slots[at] = s;
        }
        slots_.swap(slots);
        shift_ = shift;
    }

    std::vector<slot> slots_;
    unsigned shift_ = 32;  // 32 minus log2 of the slot count
    size_t used_ = 0;
    size_t found_ = 0, missed_ = 0;  // lookups that found their string, and that did not
    size_t passed_ = 0;              // strings met while the table was closed
};

}  // namespace vordapy::binary
