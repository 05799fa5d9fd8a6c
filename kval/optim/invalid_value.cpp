#include "optim/invalid_value.h"

#include "optim/solver_range.h"

#include <cmath>

namespace kval::optim {

namespace {

// `limit` for a finite value out of range, 0 for NaN and infinities.
InvalidValue found(InvalidValue::Where where, int32_t row, int32_t column, double value, double limit) noexcept {
    return {where, row, column, value, std::isfinite(value) ? limit : 0};
}

}  // namespace

bool find_invalid_value(const ProblemView &p, InvalidValue &out) noexcept {
    using W = InvalidValue::Where;
    const RowStore &rows = *p.rows;
    for (int32_t r = 0; r < rows.rows(); ++r) {
        auto columns = rows.columns_of(r);
        auto values = rows.values_of(r);
        for (size_t k = 0; k < values.size(); ++k)
            if (!coefficient_in_range(values[k])) {
                out = found(W::RowCoefficient, r, columns[k], values[k], kLargestCoefficient);
                return true;
            }
        double lower = rows.lower()[size_t(r)], upper = rows.upper()[size_t(r)];
        if (std::isnan(lower) && std::isnan(upper)) {
            out = {W::RowConstant, r, -1, lower};
            return true;
        }
        if (!lower_in_range(lower)) {
            out = found(W::RowLower, r, -1, lower, kSolverInfinity);
            return true;
        }
        if (!upper_in_range(upper)) {
            out = found(W::RowUpper, r, -1, upper, kSolverInfinity);
            return true;
        }
    }
    for (int32_t c = 0; c < p.columns; ++c) {
        if (!lower_in_range(p.column_lower[c])) {
            out = found(W::ColumnLower, -1, c, p.column_lower[c], kSolverInfinity);
            return true;
        }
        if (!upper_in_range(p.column_upper[c])) {
            out = found(W::ColumnUpper, -1, c, p.column_upper[c], kSolverInfinity);
            return true;
        }
    }
    for (int32_t c = 0; c < p.columns; ++c)
        if (!cost_in_range(p.cost[c])) {
            out = found(W::Objective, -1, c, p.cost[c], kSolverInfinity);
            return true;
        }
    if (!std::isfinite(p.offset)) {
        out = {W::Constant, -1, -1, p.offset};
        return true;
    }
    return false;
}

}  // namespace kval::optim
