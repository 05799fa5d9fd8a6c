/*
 * Appends names to one shared character buffer, where an end offset marks the end of each, and
 * finds them by linear probing over a power-of-two table of entry numbers. The table holds no
 * text, so lookups, inserts and rehashes must be given the same list the entries were numbered in.
 */
#include "optim/names.h"

namespace kval::optim {

void NameList::add(std::string_view name) {
    size_t old = chars_.size();
    chars_.append(name);
    try {
        ends_.push_back(chars_.size());
    } catch (...) {
        // Left in place, these characters would become the front of the next name added.
        chars_.resize(old);
        throw;
    }
}

void NameList::drop_last() noexcept {
    ends_.pop_back();
    // The new last offset is where the dropped name began: with ends 3 and 7 the buffer shrinks to
    // 3.
    chars_.resize(ends_.empty() ? 0 : ends_.back());
}

void NameList::clear() noexcept {
    // Gives the memory back: a reset problem may stay empty for long.
    std::string().swap(chars_);
    std::vector<size_t>().swap(ends_);
}

size_t NameIndex::hash(std::string_view name) noexcept {
    // FNV-1a: short names, no need for more.
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
    return static_cast<size_t>(h ^ (h >> 29));
}

int32_t NameIndex::find(const NameList &names, std::string_view name) const noexcept {
    if (slots_.empty()) return -1;
    size_t mask = slots_.size() - 1;
    for (size_t i = hash(name) & mask;; i = (i + 1) & mask) {
        int32_t entry = slots_[i];
        // An empty slot ends the probe; insert keeps at least half the slots empty, so one is
        // always met.
        if (entry < 0) return -1;
        if (names[static_cast<size_t>(entry)] == name) return entry;
    }
}

void NameIndex::rehash(const NameList &names, size_t buckets) {
    std::vector<int32_t> fresh(buckets, -1);
    size_t mask = buckets - 1;
    for (int32_t entry : slots_) {
        if (entry < 0) continue;
        size_t i = hash(names[static_cast<size_t>(entry)]) & mask;
        while (fresh[i] >= 0) i = (i + 1) & mask;
        fresh[i] = entry;
    }
    slots_.swap(fresh);
}

// The first 64 slots take 32 entries; the 33rd gives 66 > 64 and doubles the table.
void NameIndex::insert(const NameList &names, int32_t entry) {
    // At most half full, so that probes stay short.
    if ((count_ + 1) * 2 > slots_.size()) rehash(names, slots_.empty() ? 64 : slots_.size() * 2);
    size_t mask = slots_.size() - 1;
    size_t i = hash(names[static_cast<size_t>(entry)]) & mask;
    while (slots_[i] >= 0) i = (i + 1) & mask;
    slots_[i] = entry;
    ++count_;
}

void NameIndex::clear() noexcept {
    std::vector<int32_t>().swap(slots_);
    count_ = 0;
}

}  // namespace kval::optim
