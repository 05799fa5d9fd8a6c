// Compact name storage for the problem: every name in one character buffer
// with one end offset per entry (no string object per column or row), and
// an open-addressing index of row names for the restating of a row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kval::optim {

// Names 0..size()-1, in the order they were added. `add` may throw
// std::bad_alloc; a failed add leaves the list as it was.
class NameList {
public:
    void add(std::string_view name);
    std::string_view operator[](size_t i) const noexcept {
        size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(chars_).substr(begin, ends_[i] - begin);
    }
    size_t size() const noexcept { return ends_.size(); }
    void drop_last() noexcept;  // undoes the last add
    void clear() noexcept;

private:
    std::string chars_;
    std::vector<size_t> ends_;
};

// Finds the entry of a NameList by its name. The index holds entry numbers
// only; the names stay in the list.
class NameIndex {
public:
    int32_t find(const NameList &names, std::string_view name) const noexcept;
    // Records entry `entry` (its name already in `names`, not yet indexed).
    // May throw std::bad_alloc; the index is then unchanged.
    void insert(const NameList &names, int32_t entry);
    void clear() noexcept;

private:
    static size_t hash(std::string_view name) noexcept;
    void rehash(const NameList &names, size_t buckets);

    std::vector<int32_t> slots_;  // -1: empty; a power of two in size
    size_t count_ = 0;
};

}  // namespace kval::optim
