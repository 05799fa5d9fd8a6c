// The first value of a problem that the solver cannot take: a NaN
// anywhere, a coefficient or objective coefficient that is infinite or
// beyond the solver's range, a lower bound of +inf or beyond the solver's
// infinity, an upper bound of -inf or below minus it (solver_range.h). A solve of such a problem ends
// with the matrix not valid; this says where, so that the model's author
// can be told which entry it was.
#pragma once

#include "optim/highs_model.h"

#include <cstdint>

namespace kval::optim {

struct InvalidValue {
    // RowConstant: both sides are NaN, as when the row's expression has a
    // NaN constant (which the sides take over when the row is stated).
    enum class Where : uint8_t {
        RowCoefficient, RowLower, RowUpper, RowConstant, ColumnLower, ColumnUpper, Objective, Constant
    };
    Where where = Where::Constant;
    int32_t row = -1;     // for the row's coefficient or side
    int32_t column = -1;  // for a coefficient, a bound or an objective coefficient
    double value = 0;
    // A finite value beyond the solver's range: the magnitude from which
    // the solver refuses values of its kind (kLargestCoefficient or
    // kSolverInfinity); 0 for NaN and infinite values.
    double limit = 0;
};

// Looks through the rows in order (each row's coefficients, then its
// sides), then the columns' bounds, then the objective; false when every
// value is usable.
bool find_invalid_value(const ProblemView &problem, InvalidValue &out) noexcept;

}  // namespace kval::optim
