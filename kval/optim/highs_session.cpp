#include "optim/highs_session.h"

#include "optim/solver_range.h"

#include <interfaces/highs_c_api.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace kval::optim {

namespace {

// Notes beyond these make the next pass a whole one: bounds are cheap to
// pass one by one, restated rows less so (each is read back from the
// solver and compared entry by entry).
size_t bound_notes_limit(int32_t columns) { return size_t(columns) / 2 + 64; }
size_t row_notes_limit(int32_t rows) { return size_t(rows) / 8 + 16; }
// A matrix entry that appears or vanishes moves the entries after it in
// the solver's matrix: when the entries moved would come to more than
// this, passing the problem whole is cheaper.
constexpr double kEntryMovesLimit = 2e7;

const HighsInt kCallbackTypes[] = {kHighsCallbackLogging, kHighsCallbackSimplexInterrupt, kHighsCallbackIpmInterrupt,
                                   kHighsCallbackMipInterrupt};

bool ok(HighsInt status) { return status != kHighsStatusError; }

void sort_unique(std::vector<int32_t> &v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

// A column's bounds as the solver is given them (pass_problem).
double lower_of(const ProblemView &p, int32_t c) {
    return p.kinds[c] == VarKind::Continuous ? p.column_lower[c] : integer_lower(p.column_lower[c]);
}
double upper_of(const ProblemView &p, int32_t c) {
    return p.kinds[c] == VarKind::Continuous ? p.column_upper[c] : integer_upper(p.column_upper[c]);
}

}  // namespace

void *HighsSession::open(bool reuse) noexcept {
    try {
        if (!reuse || !holds_ || !highs_) {
            forget();
            highs_ = std::make_shared<HighsHandle>();
        } else {
            Highs_resetOptions(highs_->get());
        }
    } catch (...) {
        forget();
        highs_.reset();
        return nullptr;
    }
    if (!*highs_) return nullptr;
    void *h = highs_->get();
    Highs_setBoolOptionValue(h, "log_to_console", 0);
    Highs_setBoolOptionValue(h, "output_flag", 0);
    Highs_zeroAllClocks(h);
    return h;
}

PassResult HighsSession::pass(const ProblemView &p) noexcept {
    passed_changes_ = false;
    if (!highs_ || !*highs_) return PassResult::Refused;
    if (PassResult checked = check_values(p); checked != PassResult::Ok) return checked;
    bool invalid = false;
    try {
        if (holds_ && pass_changes(p, invalid)) {
            record(p);
            passed_changes_ = true;
            return PassResult::Ok;
        }
    } catch (...) {
        // Out of memory part way: the problem is passed whole below.
    }
    if (invalid) return PassResult::Invalid;
    forget();
    free_rows_ = passes_free_rows_empty(p);
    PassResult result = pass_problem(highs_->get(), p);
    // A quadratic objective, or the extra column pass_problem adds to a
    // MIP without entries, is passed whole every time.
    bool plain = (!p.hessian || p.hessian->empty()) && Highs_getNumCol(highs_->get()) == p.columns;
    if (result == PassResult::Ok && plain) {
        try {
            record(p);
        } catch (...) {
            forget();
        }
    }
    return result;
}

bool HighsSession::pass_changes(const ProblemView &p, bool &invalid) {
    void *h = highs_->get();
    const int32_t rows = p.rows->rows();
    // A MIP's free rows are held as empty rows (passes_free_rows_empty):
    // while it has or had any, it is passed whole.
    // So is one given its objective column (passes_objective_column).
    if (free_rows_ || passes_free_rows_empty(p) || passes_objective_column(p)) return false;
    if (overflow_ || (p.hessian && !p.hessian->empty()) || p.columns < columns_ || p.has_integers() != mip_ ||
        Highs_getNumCol(h) != columns_ || Highs_getNumRow(h) != rows_)
        return false;
    if (!coefficients_in_range(p)) {
        invalid = true;
        return false;
    }
    // Nothing is changed until every restated row is compared and the cost
    // of its changes known: a pass found too dear is given up before any
    // work on the instance.
    sort_unique(row_notes_);
    std::vector<HighsInt> restated;
    for (int32_t r : row_notes_)
        if (r < std::min(rows, rows_)) restated.push_back(r);  // else dropped since
    std::vector<EntryChange> entries;
    size_t moves = 0;
    if (!restated.empty() && !plan_rows(p, restated, entries, moves)) return false;
    if (double(moves) * double(std::max<HighsInt>(1, Highs_getNumNz(h))) > kEntryMovesLimit) return false;
    // New columns first: a restated or new row may name them.
    if (!pass_columns(p)) return false;
    if (rows < rows_ && !ok(Highs_deleteRowsByRange(h, rows, rows_ - 1))) return false;
    for (const EntryChange &e : entries)
        if (!ok(Highs_changeCoeff(h, e.row, e.column, e.value))) return false;
    if (!restated.empty()) {
        std::vector<double> lower, upper;
        for (HighsInt r : restated) {
            lower.push_back(p.rows->lower()[size_t(r)]);
            upper.push_back(p.rows->upper()[size_t(r)]);
        }
        if (!ok(Highs_changeRowsBoundsBySet(h, HighsInt(restated.size()), restated.data(), lower.data(),
                                            upper.data())))
            return false;
    }
    if (rows > rows_ && !add_rows(p)) return false;
    if (p.sense != sense_ &&
        !ok(Highs_changeObjectiveSense(h, p.sense == Sense::Maximise ? kHighsObjSenseMaximize : kHighsObjSenseMinimize)))
        return false;
    return p.offset == offset_ || ok(Highs_changeObjectiveOffset(h, p.offset));
}

// The coefficients the instance has not seen: of rows added or restated.
bool HighsSession::coefficients_in_range(const ProblemView &p) const noexcept {
    auto in_range = [&](int32_t row) {
        for (double v : p.rows->values_of(row))
            if (!coefficient_in_range(v)) return false;
        return true;
    };
    for (int32_t r = rows_; r < p.rows->rows(); ++r)
        if (!in_range(r)) return false;
    for (int32_t r : row_notes_)
        if (r < p.rows->rows() && !in_range(r)) return false;
    return true;
}

// The entries of the restated rows that differ from what the instance
// holds (read back in one call: the solver scans its matrix for it), the
// entries that appear or vanish counted in `moves`.
bool HighsSession::plan_rows(const ProblemView &p, const std::vector<HighsInt> &restated,
                             std::vector<EntryChange> &out, size_t &moves) {
    void *h = highs_->get();
    const HighsInt count = HighsInt(restated.size());
    HighsInt got = 0, nonzeros = 0;
    std::vector<double> lower(restated.size()), upper(restated.size());
    std::vector<HighsInt> start(restated.size());
    // The first call counts the entries, the second reads them.
    if (!ok(Highs_getRowsBySet(h, count, restated.data(), &got, lower.data(), upper.data(), &nonzeros, nullptr,
                               nullptr, nullptr)) ||
        got != count || nonzeros < 0)
        return false;
    std::vector<HighsInt> index(size_t(nonzeros) + 1);
    std::vector<double> value(size_t(nonzeros) + 1);
    if (!ok(Highs_getRowsBySet(h, count, restated.data(), &got, lower.data(), upper.data(), &nonzeros, start.data(),
                               index.data(), value.data())))
        return false;
    std::vector<std::pair<int32_t, double>> held, stated;
    for (size_t k = 0; k < restated.size(); ++k) {
        const int32_t r = restated[k];
        size_t end = k + 1 < restated.size() ? size_t(start[k + 1]) : size_t(nonzeros);
        held.clear();
        for (size_t e = size_t(start[k]); e < end; ++e) held.emplace_back(index[e], value[e]);
        stated.clear();
        auto columns = p.rows->columns_of(r);
        auto values = p.rows->values_of(r);
        for (size_t e = 0; e < columns.size(); ++e)
            if (values[e] != 0) stated.emplace_back(columns[e], values[e]);
        std::sort(held.begin(), held.end());
        std::sort(stated.begin(), stated.end());
        size_t i = 0, j = 0;
        while (i < held.size() || j < stated.size()) {
            if (j == stated.size() || (i < held.size() && held[i].first < stated[j].first)) {
                out.push_back({r, held[i++].first, 0.0});  // vanishes
                ++moves;
            } else if (i == held.size() || stated[j].first < held[i].first) {
                out.push_back({r, stated[j].first, stated[j].second});  // appears
                ++moves;
                ++j;
            } else {
                if (held[i].second != stated[j].second) out.push_back({r, stated[j].first, stated[j].second});
                ++i, ++j;
            }
        }
    }
    return true;
}

// Columns added, bounds noted, costs changed.
bool HighsSession::pass_columns(const ProblemView &p) {
    void *h = highs_->get();
    if (p.columns > columns_) {
        size_t added = size_t(p.columns - columns_);
        std::vector<double> lower(added), upper(added);
        std::vector<HighsInt> starts(added, 0), integrality(added);
        for (size_t k = 0; k < added; ++k) {
            int32_t c = columns_ + int32_t(k);
            lower[k] = lower_of(p, c), upper[k] = upper_of(p, c);
            integrality[k] = p.kinds[c] == VarKind::Continuous ? kHighsVarTypeContinuous : kHighsVarTypeInteger;
        }
        HighsInt no_index = 0;
        double no_value = 0;
        if (!ok(Highs_addCols(h, HighsInt(added), p.cost + columns_, lower.data(), upper.data(), 0, starts.data(),
                              &no_index, &no_value)))
            return false;
        if (mip_ && !ok(Highs_changeColsIntegralityByRange(h, columns_, p.columns - 1, integrality.data())))
            return false;
    }
    sort_unique(bound_notes_);
    if (!bound_notes_.empty()) {
        std::vector<double> lower, upper;
        for (int32_t c : bound_notes_) lower.push_back(lower_of(p, c)), upper.push_back(upper_of(p, c));
        if (!ok(Highs_changeColsBoundsBySet(h, HighsInt(bound_notes_.size()), bound_notes_.data(), lower.data(),
                                            upper.data())))
            return false;
    }
    std::vector<HighsInt> changed;
    std::vector<double> cost;
    for (int32_t c = 0; c < columns_; ++c)
        if (p.cost[c] != cost_[size_t(c)]) changed.push_back(c), cost.push_back(p.cost[c]);
    return changed.empty() || ok(Highs_changeColsCostBySet(h, HighsInt(changed.size()), changed.data(), cost.data()));
}

// The rows stated since the last pass, in the solver's row-wise form.
bool HighsSession::add_rows(const ProblemView &p) {
    const RowStore &store = *p.rows;
    const int32_t rows = store.rows();
    std::vector<HighsInt> starts, index;
    std::vector<double> value;
    starts.reserve(size_t(rows - rows_));
    for (int32_t r = rows_; r < rows; ++r) {
        starts.push_back(HighsInt(index.size()));
        auto columns = store.columns_of(r);
        auto values = store.values_of(r);
        for (size_t k = 0; k < columns.size(); ++k)
            if (values[k] != 0) index.push_back(columns[k]), value.push_back(values[k]);
    }
    if (index.size() > size_t(INT32_MAX)) return false;
    HighsInt no_index = 0;
    double no_value = 0;
    return ok(Highs_addRows(highs_->get(), HighsInt(rows - rows_), store.lower().data() + rows_,
                            store.upper().data() + rows_, HighsInt(index.size()), starts.data(),
                            index.empty() ? &no_index : index.data(), value.empty() ? &no_value : value.data()));
}

void HighsSession::record(const ProblemView &p) {
    cost_.assign(p.cost, p.cost + p.columns);
    columns_ = p.columns;
    rows_ = p.rows->rows();
    mip_ = p.has_integers();
    sense_ = p.sense;
    offset_ = p.offset;
    bound_notes_.clear();
    row_notes_.clear();
    overflow_ = false;
    holds_ = true;
}

void HighsSession::forget() noexcept {
    holds_ = false;
    overflow_ = false;
    bound_notes_.clear();
    row_notes_.clear();
}

void HighsSession::close(bool keep) noexcept {
    if (!highs_ || !*highs_) return;
    for (HighsInt type : kCallbackTypes) Highs_stopCallback(highs_->get(), type);
    if (keep) return;
    release();
}

void HighsSession::release() noexcept {
    forget();
    std::vector<double>().swap(cost_);
    highs_.reset();
}

void HighsSession::note_bounds(int32_t column) noexcept {
    if (!holds_ || overflow_ || column < 0 || column >= columns_) return;
    if (bound_notes_.size() >= bound_notes_limit(columns_)) sort_unique(bound_notes_);  // a row or column noted again
    if (bound_notes_.size() >= bound_notes_limit(columns_)) {
        overflow_ = true;
        return;
    }
    try {
        bound_notes_.push_back(column);
    } catch (...) {
        overflow_ = true;
    }
}

void HighsSession::note_restated(int32_t row) noexcept {
    if (!holds_ || overflow_ || row < 0 || row >= rows_) return;
    if (row_notes_.size() >= row_notes_limit(rows_)) sort_unique(row_notes_);  // a row or column noted again
    if (row_notes_.size() >= row_notes_limit(rows_)) {
        overflow_ = true;
        return;
    }
    try {
        row_notes_.push_back(row);
    } catch (...) {
        overflow_ = true;
    }
}

}  // namespace kval::optim
