#include "optim/row_store.h"

#include <algorithm>
#include <numeric>

namespace kval::optim {

bool RowStore::columns_valid(std::span<const Term> terms, int32_t columns) noexcept {
    for (const Term &t : terms)
        if (t.column < 0 || t.column >= columns) return false;
    return true;
}

void RowStore::ensure_slots(int32_t columns) {
    if (slot_.size() < static_cast<size_t>(columns)) slot_.resize(static_cast<size_t>(columns), 0);
}

int32_t RowStore::write_merged(size_t at, std::span<const Term> terms) noexcept {
    // Terms in strictly ascending columns (as a sum over an index set
    // mostly gives them) repeat none: copied as they are, without the
    // per-column slots, whose look-ups miss the cache on a wide problem.
    if (std::adjacent_find(terms.begin(), terms.end(),
                           [](const Term &a, const Term &b) { return a.column >= b.column; }) == terms.end()) {
        for (size_t k = 0; k < terms.size(); ++k) {
            term_column_[at + k] = terms[k].column;
            term_value_[at + k] = terms[k].coefficient;
        }
        return static_cast<int32_t>(terms.size());
    }
    int32_t written = 0;
    for (size_t k = 0; k < terms.size(); ++k) {
        const Term &t = terms[k];
        // The slots of a wide problem's columns miss the cache: those of a
        // few terms ahead are fetched while this one is merged.
        constexpr size_t kAhead = 8;
        if (k + kAhead < terms.size()) __builtin_prefetch(&slot_[static_cast<size_t>(terms[k + kAhead].column)]);
        int32_t &slot = slot_[static_cast<size_t>(t.column)];
        if (slot < written && term_column_[at + static_cast<size_t>(slot)] == t.column) {
            term_value_[at + static_cast<size_t>(slot)] += t.coefficient;
            continue;
        }
        slot = written;
        term_column_[at + static_cast<size_t>(written)] = t.column;
        term_value_[at + static_cast<size_t>(written)] = t.coefficient;
        ++written;
    }
    return written;
}

bool RowStore::append(std::span<const Term> terms, double lower, double upper, int32_t columns) {
    if (!columns_valid(terms, columns)) return false;
    ensure_slots(columns);
    size_t at = term_column_.size();
    size_t rows_before = count_.size();
    try {
        term_column_.resize(at + terms.size());
        term_value_.resize(at + terms.size());
        start_.push_back(at);
        count_.push_back(0);
        room_.push_back(0);
        lower_.push_back(lower);
        upper_.push_back(upper);
    } catch (...) {
        term_column_.resize(at);
        term_value_.resize(at);
        start_.resize(rows_before);
        count_.resize(rows_before);
        room_.resize(rows_before);
        lower_.resize(rows_before);
        upper_.resize(rows_before);
        throw;
    }
    int32_t written = write_merged(at, terms);
    // The tail a merge left unused is given back at once: it is the end of
    // the arrays.
    term_column_.resize(at + static_cast<size_t>(written));
    term_value_.resize(at + static_cast<size_t>(written));
    count_.back() = written;
    room_.back() = written;
    return true;
}

bool RowStore::replace(int32_t row, std::span<const Term> terms, double lower, double upper, int32_t columns) {
    if (!columns_valid(terms, columns)) return false;
    ensure_slots(columns);
    size_t r = static_cast<size_t>(row);
    if (terms.size() <= static_cast<size_t>(room_[r])) {
        // Fits in the old range: no allocation, nothing can fail.
        int32_t written = write_merged(start_[r], terms);
        // The range's room beyond the old count was garbage already.
        garbage_ = garbage_ + static_cast<size_t>(count_[r]) - static_cast<size_t>(written);
        count_[r] = written;
    } else {
        size_t at = term_column_.size();
        term_column_.resize(at + terms.size());
        try {
            term_value_.resize(at + terms.size());
        } catch (...) {
            term_column_.resize(at);
            throw;
        }
        int32_t written = write_merged(at, terms);
        term_column_.resize(at + static_cast<size_t>(written));
        term_value_.resize(at + static_cast<size_t>(written));
        garbage_ += static_cast<size_t>(count_[r]);
        start_[r] = at;
        count_[r] = written;
        room_[r] = written;
    }
    lower_[r] = lower;
    upper_[r] = upper;
    if (garbage_ > (size_t{1} << 16) && garbage_ > live_terms()) compact();
    return true;
}

void RowStore::compact() noexcept {
    // Moves the live ranges down in the order they sit in the arrays, so
    // that no range is overwritten before it has moved.
    std::vector<int32_t> order;
    try {
        order.resize(count_.size());
    } catch (...) {
        return;  // no room to sort: keep the garbage, nothing is lost
    }
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [this](int32_t a, int32_t b) { return start_[a] < start_[b]; });
    size_t to = 0;
    for (int32_t row : order) {
        size_t from = start_[row], n = static_cast<size_t>(count_[row]);
        std::copy(term_column_.begin() + from, term_column_.begin() + from + n, term_column_.begin() + to);
        std::copy(term_value_.begin() + from, term_value_.begin() + from + n, term_value_.begin() + to);
        start_[row] = to;
        room_[row] = count_[row];
        to += n;
    }
    term_column_.resize(to);
    term_value_.resize(to);
    garbage_ = 0;
}

void RowStore::drop_last() noexcept {
    // The last appended row's terms end the arrays.
    term_column_.resize(start_.back());
    term_value_.resize(start_.back());
    start_.pop_back();
    count_.pop_back();
    room_.pop_back();
    lower_.pop_back();
    upper_.pop_back();
}

void RowStore::clear() noexcept {
    std::vector<int32_t>().swap(term_column_);
    std::vector<double>().swap(term_value_);
    std::vector<size_t>().swap(start_);
    std::vector<int32_t>().swap(count_);
    std::vector<int32_t>().swap(room_);
    std::vector<double>().swap(lower_);
    std::vector<double>().swap(upper_);
    std::vector<int32_t>().swap(slot_);
    garbage_ = 0;
}

}  // namespace kval::optim
