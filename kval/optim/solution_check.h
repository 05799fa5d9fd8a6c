// Our own check of the point a solve returned, against our copy of the
// problem (not the solver's): every row's activity within its sides, every
// column within its bounds and, for integer columns, integral; the
// objective's value as the point gives it; for an LP solved to optimality
// also the signs of the row duals and reduced costs, the reduced costs as
// the costs less the duals' share, and the gap between the primal and the
// dual objective. The solver we are built against has returned wrong
// points as optimal; a point that fails here is not reported as optimal.
//
// Tolerances are the solver's, scaled as it would read them on numbers of
// that size: a row's violation is measured against the tolerance times
// 1 + the largest of |side| and its terms' |a * x| (the size of the
// numbers that make its activity), a bound's against the tolerance times
// 1 + |bound|, integrality absolutely (as the solver does), duals against
// the tolerance times 1 + the objective's largest |cost| (a reduced cost
// against the tolerance times 1 + the larger of |cost| and |the duals'
// share|: HiGHS computes it as that difference). The rows are read
// in one pass over the stored matrix, which also gathers the duals' share
// of every column's cost.
#pragma once

#include "optim/highs_model.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kval::optim {

// The solver's tolerances (its defaults here; a solve reads the ones its
// solver instance had).
struct CheckTolerances {
    double primal = 1e-7;       // rows and bounds (of an LP; a MIP's are its integrality tolerance)
    double integrality = 1e-6;  // integer columns, and the rows and bounds of a MIP
    double dual = 1e-7;         // duals and reduced costs
    // The primal-dual gap, relative to 1 + |primal| + |dual objective|; a
    // gap that a point within the primal tolerances leaves with these duals
    // (each dual times the tolerance of the side or bound it prices) is
    // allowed besides.
    double gap = 1e-7;
};

// The point to check: one value per column and per row, as the solver
// returned them (spans of the Solution's vectors).
struct SolutionPoint {
    std::span<const double> column_value, column_dual, row_value, row_dual;
    double objective = 0;  // the objective value the solver reported
    // The duals are the solver's and are checked: an LP (no integers, no
    // quadratic part) solved to optimality with a feasible dual solution.
    bool duals = false;
};

enum class Violation : uint8_t {
    None,
    RowSide,          // a row's activity outside its sides
    ColumnBound,      // a column's value outside its bounds
    Integrality,      // an integer column's value not integral
    RowActivity,      // the activity the solver reported is not that of its point
    Objective,        // the objective the solver reported is not that of its point
    RowDualSign,      // a row dual of the sign of an infinite side (or of a free row)
    ReducedCostSign,  // a reduced cost of the sign of an infinite bound
    ReducedCost,      // a reduced cost that is not the cost less the duals' share
    DualityGap,       // the primal and dual objectives differ
    NotChecked,       // the point does not fit the problem (its sizes differ)
};

// The worst violation found, and how many there were. Kinds rank in the
// order above in four groups: the point outside the problem (rows,
// bounds, integrality), the solver's values not those of its point, the
// duals, the gap; within a group the largest ratio of violation to its
// tolerance is the worst.
struct SolutionVerdict {
    Violation kind = Violation::None;
    // The row (`row`) or column it is about; -1 for the objective. For the
    // gap: the row or column that adds most to it.
    int32_t index = -1;
    bool row = false;
    double value = 0;    // the value found: an activity, a column's value, a dual, the primal objective
    double expected = 0; // what it is measured against: the side or bound passed, the nearest integer,
                         // the activity or objective of the point, 0, the reduced cost computed, the dual objective
    double amount = 0;   // |value - expected|: by how much it fails
    double ratio = 0;    // amount over its scaled tolerance (> 1: a failure)
    int64_t failures = 0;  // checks failed in all
    bool passed() const noexcept { return kind == Violation::None || kind == Violation::NotChecked; }
};

// Checks `point` against `problem`. A point whose sizes do not fit the
// problem gives NotChecked (and so passes: there is nothing to judge it
// by). Allocates one column-length scratch vector for the duals' check;
// without the memory for it only the primal side is checked.
SolutionVerdict check_solution(const ProblemView &problem, const SolutionPoint &point,
                               const CheckTolerances &tolerances) noexcept;

// The verdict in words, with `name` the name of the row or column it is
// about (ignored for the objective): "constraint supply(seattle):
// activity 360 is above its upper side 350 by 10". May throw
// std::bad_alloc.
std::string violation_text(const SolutionVerdict &verdict, std::string_view name);

}  // namespace kval::optim
