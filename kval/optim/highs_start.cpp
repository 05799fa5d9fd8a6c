#include "optim/highs_start.h"

#include <interfaces/highs_c_api.h>

#include <cmath>

namespace kval::optim {

namespace {

void give_mip_start(void *h, const ProblemView &p, const double *starts, const std::vector<double> &last,
                    bool use_last) {
    std::vector<HighsInt> index;
    std::vector<double> value;
    size_t columns = size_t(p.columns);
    for (size_t c = 0; c < columns; ++c) {
        double v = starts ? starts[c] : NAN;
        if (!std::isfinite(v) && use_last && c < last.size()) v = last[c];
        if (!std::isfinite(v)) continue;
        index.push_back(HighsInt(c));
        value.push_back(v);
    }
    if (index.empty()) return;
    if (index.size() == columns && Highs_getNumCol(h) == p.columns) {
        Highs_setSolution(h, value.data(), nullptr, nullptr, nullptr);
        return;
    }
    Highs_setSparseSolution(h, HighsInt(index.size()), index.data(), value.data());
}

// A nonbasic status that rests on a finite bound: the one it names when
// that bound is finite, else the other, else zero (a free nonbasic).
HighsInt at_finite_bound(HighsInt status, double lower, double upper) {
    if (status == kHighsBasisStatusBasic) return status;
    bool low = std::isfinite(lower), high = std::isfinite(upper);
    if (status == kHighsBasisStatusUpper && high) return status;
    if (status == kHighsBasisStatusLower && low) return status;
    if (status == kHighsBasisStatusZero && !low && !high) return status;
    return low ? kHighsBasisStatusLower : high ? kHighsBasisStatusUpper : kHighsBasisStatusZero;
}

void give_lp_basis(void *h, const ProblemView &p, const Basis &last) {
    size_t columns = size_t(p.columns), rows = size_t(p.rows->rows());
    if (last.columns.empty() || last.columns.size() > columns || last.rows.size() > rows ||
        Highs_getNumCol(h) != p.columns || columns == 0)
        return;
    std::vector<HighsInt> column_status(columns), row_status(rows);
    for (size_t c = 0; c < columns; ++c) {
        HighsInt s = c < last.columns.size() ? last.columns[c] : kHighsBasisStatusLower;
        column_status[c] = at_finite_bound(s, p.column_lower[c], p.column_upper[c]);
    }
    const std::vector<double> &lower = p.rows->lower(), &upper = p.rows->upper();
    for (size_t r = 0; r < rows; ++r) {
        HighsInt s = r < last.rows.size() ? last.rows[r] : kHighsBasisStatusBasic;
        row_status[r] = at_finite_bound(s, lower[r], upper[r]);
    }
    Highs_setBasis(h, column_status.data(), row_status.data());
}

}  // namespace

void give_start(void *h, const ProblemView &p, const double *starts, const std::vector<double> &last_values,
                const Basis &last_basis, bool use_last) noexcept {
    try {
        if (p.has_integers()) give_mip_start(h, p, starts, last_values, use_last);
        else if (use_last && (!p.hessian || p.hessian->empty())) give_lp_basis(h, p, last_basis);
    } catch (...) {
        // Out of memory: the solve starts from nothing.
    }
}

void keep_basis(void *h, const ProblemView &p, Basis &out) noexcept {
    try {
        HighsInt validity = kHighsBasisValidityInvalid;
        size_t columns = size_t(p.columns), rows = size_t(p.rows->rows());
        if (Highs_getIntInfoValue(h, "basis_validity", &validity) != kHighsStatusOk ||
            validity != kHighsBasisValidityValid || Highs_getNumCol(h) != p.columns)
            return;
        std::vector<HighsInt> column_status(columns), row_status(rows);
        if (Highs_getBasis(h, column_status.data(), row_status.data()) != kHighsStatusOk) return;
        out.columns.assign(column_status.begin(), column_status.end());
        out.rows.assign(row_status.begin(), row_status.end());
    } catch (...) {
        out.columns.clear();
        out.rows.clear();
    }
}

}  // namespace kval::optim
