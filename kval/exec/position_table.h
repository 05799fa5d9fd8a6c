// An index of rows of positions (the entries of a sparse array, the
// members of a compound set) by the positions themselves: an open-address
// table of one 8-byte slot per row, the row's hash in the high half and its
// number + 1 in the low half (0: empty). The rows stay where their owner
// keeps them; a look-up compares a row only when its hash matches, so it
// mostly touches one slot and the one row it finds, where a node-based map
// keyed by a string of the positions allocated a node per row and chased
// two pointers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kval::exec {

// Whether two rows of `n` positions are equal (a loop the compiler keeps
// inline: rows are short, and a call to memcmp costs more than the
// comparison).
inline bool same_positions(const int32_t *a, const int32_t *b, int n) {
    for (int d = 0; d < n; ++d)
        if (a[d] != b[d]) return false;
    return true;
}

class PositionTable {
public:
    static constexpr uint32_t kAbsent = UINT32_MAX;

    // The number of the row holding these `n` positions, or kAbsent;
    // `row_at(number)` gives a row's positions.
    template <class RowAt>
    uint32_t find(const int32_t *positions, int n, RowAt row_at) const {
        return find_hashed(hash(positions, n), [&](uint32_t number) { return same_positions(row_at(number), positions, n); });
    }
    // Records row `number` (below UINT32_MAX - 1), whose positions no row
    // recorded has.
    void insert(const int32_t *positions, int n, uint32_t number) { insert_hashed(hash(positions, n), number); }

    // The same for keys of another kind, hashed by the owner: the number
    // recorded with hash h for which `is_key(number)` holds, or kAbsent.
    template <class IsKey>
    uint32_t find_hashed(uint32_t h, IsKey is_key) const {
        if (slots_.empty()) return kAbsent;
        size_t mask = slots_.size() - 1;
        for (size_t s = h & mask;; s = (s + 1) & mask) {
            uint64_t slot = slots_[s];
            if (slot == 0) return kAbsent;
            if (uint32_t(slot >> 32) != h) continue;
            uint32_t number = uint32_t(slot) - 1;
            if (is_key(number)) return number;
        }
    }
    void insert_hashed(uint32_t h, uint32_t number) {
        if ((used_ + 1) * 2 > slots_.size()) grow();
        place(h, number + 1);
        ++used_;
    }
    static uint32_t hash_number(int64_t key) {
        int32_t halves[2] = {int32_t(uint64_t(key)), int32_t(uint64_t(key) >> 32)};
        return hash(halves, 2);
    }
    // Starts fetching the slot where a look-up of these positions begins;
    // a hint, nothing changes.
    void prefetch(const int32_t *positions, int n) const {
        if (!slots_.empty()) __builtin_prefetch(&slots_[hash(positions, n) & (slots_.size() - 1)]);
    }
    void clear() {
        slots_.clear();
        used_ = 0;
    }
    size_t size() const { return used_; }
    void reserve(size_t rows) {
        size_t want = slots_.empty() ? 16 : slots_.size();
        while (rows * 2 > want) want *= 2;
        if (want > slots_.size()) rehash(want);
    }

private:
    static uint32_t hash(const int32_t *positions, int n) {
        uint64_t h = 0x9E3779B97F4A7C15ull;
        for (int d = 0; d < n; ++d) h = (h ^ uint32_t(positions[d])) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 29;
        return uint32_t(h ^ (h >> 32));
    }
    void place(uint32_t h, uint32_t tagged) {
        size_t mask = slots_.size() - 1;
        size_t s = h & mask;
        while (slots_[s] != 0) s = (s + 1) & mask;
        slots_[s] = uint64_t(h) << 32 | tagged;
    }
    void grow() { rehash(slots_.empty() ? 16 : slots_.size() * 2); }
    void rehash(size_t slots) {
        std::vector<uint64_t> old;
        old.swap(slots_);
        slots_.assign(slots, 0);
        for (uint64_t slot : old)
            if (slot != 0) place(uint32_t(slot >> 32), uint32_t(slot));
    }
    std::vector<uint64_t> slots_;
    size_t used_ = 0;
};

}  // namespace kval::exec
