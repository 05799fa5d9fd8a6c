#include "optim/invalid_value.h"

#include <cmath>

namespace kval::optim {

namespace {

bool lower_bad(double v) noexcept { return std::isnan(v) || v == INFINITY; }
bool upper_bad(double v) noexcept { return std::isnan(v) || v == -INFINITY; }

}  // namespace

bool find_invalid_value(const ProblemView &p, InvalidValue &out) noexcept {
    using W = InvalidValue::Where;
    const RowStore &rows = *p.rows;
    for (int32_t r = 0; r < rows.rows(); ++r) {
        auto columns = rows.columns_of(r);
        auto values = rows.values_of(r);
        for (size_t k = 0; k < values.size(); ++k)
            if (!std::isfinite(values[k])) {
                out = {W::RowCoefficient, r, columns[k], values[k]};
                return true;
            }
        double lower = rows.lower()[size_t(r)], upper = rows.upper()[size_t(r)];
        if (std::isnan(lower) && std::isnan(upper)) {
            out = {W::RowConstant, r, -1, lower};
            return true;
        }
        if (lower_bad(lower)) {
            out = {W::RowLower, r, -1, lower};
            return true;
        }
        if (upper_bad(upper)) {
            out = {W::RowUpper, r, -1, upper};
            return true;
        }
    }
    for (int32_t c = 0; c < p.columns; ++c) {
        if (lower_bad(p.column_lower[c])) {
            out = {W::ColumnLower, -1, c, p.column_lower[c]};
            return true;
        }
        if (upper_bad(p.column_upper[c])) {
            out = {W::ColumnUpper, -1, c, p.column_upper[c]};
            return true;
        }
    }
    for (int32_t c = 0; c < p.columns; ++c)
        if (!std::isfinite(p.cost[c])) {
            out = {W::Objective, -1, c, p.cost[c]};
            return true;
        }
    if (!std::isfinite(p.offset)) {
        out = {W::Constant, -1, -1, p.offset};
        return true;
    }
    return false;
}

}  // namespace kval::optim
