// The rows of the problem as they were stated: every row's terms in two
// shared arrays (columns and coefficients, structure of arrays: 12 bytes a
// term), each row a range of them. Repeated columns within a row are
// merged as the row is stored. A restated row is written over its old
// range when it fits, else appended; the ranges left behind are garbage
// that is compacted away once it outweighs the live terms.
#pragma once

#include "optim/problem.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kval::optim {

class RowStore {
public:
    // Appends a row; returns false (store unchanged) when a term names a
    // column outside 0..columns-1. May throw std::bad_alloc, the store
    // then unchanged.
    bool append(std::span<const Term> terms, double lower, double upper, int32_t columns);
    // Restates row `row` with the same rules.
    bool replace(int32_t row, std::span<const Term> terms, double lower, double upper, int32_t columns);

    int32_t rows() const noexcept { return static_cast<int32_t>(count_.size()); }
    std::span<const int32_t> columns_of(int32_t row) const noexcept {
        return {term_column_.data() + start_[row], static_cast<size_t>(count_[row])};
    }
    std::span<const double> values_of(int32_t row) const noexcept {
        return {term_value_.data() + start_[row], static_cast<size_t>(count_[row])};
    }
    // Row bounds, one per row, contiguous (handed to the solver as they are).
    const std::vector<double> &lower() const noexcept { return lower_; }
    const std::vector<double> &upper() const noexcept { return upper_; }
    size_t live_terms() const noexcept { return term_column_.size() - garbage_; }
    size_t stored_terms() const noexcept { return term_column_.size(); }

    void drop_last() noexcept;  // undoes the last append
    void clear() noexcept;

private:
    static bool columns_valid(std::span<const Term> terms, int32_t columns) noexcept;
    // Writes `terms` from position `at` on, merging repeated columns;
    // returns the number of distinct columns written. The arrays must have
    // room for terms.size() entries from `at`.
    int32_t write_merged(size_t at, std::span<const Term> terms) noexcept;
    void ensure_slots(int32_t columns);
    void compact() noexcept;

    std::vector<int32_t> term_column_;
    std::vector<double> term_value_;
    std::vector<size_t> start_;
    std::vector<int32_t> count_;
    std::vector<int32_t> room_;  // terms a row's range holds (count_ <= room_)
    std::vector<double> lower_, upper_;
    size_t garbage_ = 0;  // stored terms in no row's live part
    // Per column: where its term sits in the row being written, relative
    // to the row's start. A stale entry is harmless: it is trusted only
    // when it points inside the part already written and that term has
    // this column.
    std::vector<int32_t> slot_;
};

}  // namespace kval::optim
