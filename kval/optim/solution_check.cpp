#include "optim/solution_check.h"

#include "optim/number_text.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kval::optim {

namespace {

// How much a kind of failure says, most first: a point outside the
// problem; values the solver reported that are not those of its point;
// duals that cannot be right; the gap, which the faults before it also
// open.
int rank(Violation kind) noexcept {
    switch (kind) {
    case Violation::RowSide:
    case Violation::ColumnBound:
    case Violation::Integrality: return 0;
    case Violation::RowActivity:
    case Violation::Objective: return 1;
    case Violation::RowDualSign:
    case Violation::ReducedCostSign:
    case Violation::ReducedCost: return 2;
    case Violation::DualityGap: return 3;
    case Violation::None:
    case Violation::NotChecked: break;
    }
    return 4;
}

// Keeps the worst of the failures noted: of the highest rank, the largest
// ratio to its tolerance.
class Worst {
public:
    explicit Worst(SolutionVerdict &verdict) : v_(verdict) {}

    // A check of `amount` against `tolerance` (> 0); a NaN amount fails
    // and counts as the worst.
    void note(Violation kind, bool row, int32_t index, double value, double expected, double amount,
              double tolerance) noexcept {
        if (amount <= tolerance) [[likely]]
            return;
        record(kind, row, index, value, expected, amount, tolerance);
    }

private:
    // A failure: kept when it is the worst so far.
    void record(Violation kind, bool row, int32_t index, double value, double expected, double amount,
                double tolerance) noexcept {
        double ratio = std::isnan(amount) ? INFINITY : amount / tolerance;
        ++v_.failures;
        if (v_.kind != Violation::None) {
            int now = rank(kind), before = rank(v_.kind);
            if (now > before || (now == before && !(ratio > v_.ratio))) return;
        }
        v_.kind = kind;
        v_.row = row;
        v_.index = index;
        v_.value = value;
        v_.expected = expected;
        v_.amount = amount;
        v_.ratio = ratio;
    }

    SolutionVerdict &v_;
};

// Which side a dual of this sign is the price of: for a minimisation a
// positive dual is that of the lower side (raising it raises the
// objective), a negative one that of the upper side; the other way round
// for a maximisation.
double priced_side(double dual, double lower, double upper, Sense sense) noexcept {
    bool lower_side = (dual > 0) == (sense == Sense::Minimise);
    return lower_side ? lower : upper;
}

// What one row's or column's dual prices in the dual objective: one of
// its sides (the dual objective's share is then dual * side). A dual
// within the tolerance of 0 prices its own value (a share of dual * value,
// which leaves no gap); so does one that prices an infinite side, which
// has the wrong sign, noted as such. Inline: it runs for every row and
// column, and is rarely more than two comparisons.
inline double priced_value(Worst &worst, Violation kind, bool row, int32_t index, double dual, double value,
                           double lower, double upper, Sense sense, double tolerance) noexcept {
    if (!(std::fabs(dual) > tolerance)) {
        if (std::isnan(dual)) [[unlikely]]
            worst.note(kind, row, index, dual, 0, dual, tolerance);
        return value;
    }
    double side = priced_side(dual, lower, upper, sense);
    if (std::isfinite(side)) [[likely]]
        return side;
    worst.note(kind, row, index, dual, 0, std::fabs(dual), tolerance);
    return value;
}

// A value outside its sides (below the lower one, above the upper one; a
// NaN value counts as below), noted; the callers test the common case,
// a value within its sides, themselves.
void note_outside(Worst &worst, Violation kind, bool row, int32_t index, double value, double lower, double upper,
                  double tolerance, double size) noexcept {
    bool above = value > upper;
    double side = above ? upper : lower;
    double amount = above ? value - upper : lower - value;
    worst.note(kind, row, index, value, side, amount, tolerance * (1 + std::max(std::fabs(side), size)));
}

bool within(double value, double lower, double upper) noexcept { return value >= lower && value <= upper; }

}  // namespace

SolutionVerdict check_solution(const ProblemView &p, const SolutionPoint &point,
                               const CheckTolerances &tol) noexcept {
    SolutionVerdict verdict;
    const size_t n = static_cast<size_t>(p.columns);
    const size_t m = p.rows ? static_cast<size_t>(p.rows->rows()) : 0;
    if (point.column_value.size() != n || point.row_value.size() != m) {
        verdict.kind = Violation::NotChecked;
        return verdict;
    }
    Worst worst(verdict);
    const bool mip = p.has_integers();
    const bool quadratic = p.hessian && !p.hessian->empty();
    bool duals = point.duals && !mip && !quadratic && point.column_dual.size() == n && point.row_dual.size() == m;
    // A MIP's solver judges rows and bounds by its integrality tolerance.
    const double primal_tol = mip ? std::max(tol.primal, tol.integrality) : tol.primal;
    const double *x = point.column_value.data();

    // The duals' share of every column's cost (A^T y), gathered in the pass
    // over the rows.
    std::vector<double> share;
    if (duals) {
        try {
            share.assign(n, 0.0);
        } catch (...) {
            duals = false;
        }
    }
    double cost_size = 0;
    for (size_t j = 0; j < n; ++j) cost_size = std::max(cost_size, std::fabs(p.cost[j]));
    const double dual_tol = tol.dual * (1 + cost_size);
    double dual_objective = p.offset;
    // The gap a point within the primal tolerances may leave with these
    // duals: each dual times the tolerance of what it prices.
    double gap_allowance = 0;
    // The row or column that adds most to the gap.
    double largest_gap_share = 0;
    bool gap_row = false;
    int32_t gap_index = -1;

    for (size_t r = 0; r < m; ++r) {
        auto cols = p.rows->columns_of(static_cast<int32_t>(r));
        auto vals = p.rows->values_of(static_cast<int32_t>(r));
        const double y = duals ? point.row_dual[r] : 0.0;
        double activity = 0, size = 0;
        for (size_t k = 0; k < cols.size(); ++k) {
            const size_t j = static_cast<size_t>(cols[k]);
            const double term = vals[k] * x[j];
            activity += term;
            size = std::max(size, std::fabs(term));
            if (y != 0) share[j] += vals[k] * y;
        }
        const double lower = p.rows->lower()[r], upper = p.rows->upper()[r];
        const int32_t ri = static_cast<int32_t>(r);
        if (!within(activity, lower, upper))
            note_outside(worst, Violation::RowSide, true, ri, activity, lower, upper, primal_tol, size);
        worst.note(Violation::RowActivity, true, ri, point.row_value[r], activity,
                   std::fabs(point.row_value[r] - activity), primal_tol * (1 + size));
        if (duals) {
            double priced = priced_value(worst, Violation::RowDualSign, true, ri, y, activity, lower, upper, p.sense,
                                         dual_tol);
            dual_objective += y * priced;
            gap_allowance += std::fabs(y) * primal_tol * (1 + std::max(std::fabs(priced), size));
            double gap_share = std::fabs(y * (activity - priced));
            if (gap_share > largest_gap_share) {
                largest_gap_share = gap_share;
                gap_row = true;
                gap_index = ri;
            }
        }
    }

    double primal_objective = p.offset, objective_size = std::fabs(p.offset);
    for (size_t j = 0; j < n; ++j) {
        const int32_t ji = static_cast<int32_t>(j);
        const double lower = p.column_lower[j], upper = p.column_upper[j];
        const double term = p.cost[j] * x[j];
        primal_objective += term;
        objective_size = std::max(objective_size, std::fabs(term));
        if (!within(x[j], lower, upper))
            note_outside(worst, Violation::ColumnBound, false, ji, x[j], lower, upper, primal_tol, 0);
        if (mip && p.kinds[j] != VarKind::Continuous) {
            double nearest = std::nearbyint(x[j]);
            worst.note(Violation::Integrality, false, ji, x[j], nearest, std::fabs(x[j] - nearest), tol.integrality);
        }
        if (!duals) continue;
        const double d = point.column_dual[j], expected = p.cost[j] - share[j];
        worst.note(Violation::ReducedCost, false, ji, d, expected, std::fabs(d - expected),
                   tol.dual * (1 + std::max(std::fabs(p.cost[j]), std::fabs(share[j]))));
        double priced = priced_value(worst, Violation::ReducedCostSign, false, ji, d, x[j], lower, upper, p.sense,
                                     dual_tol);
        dual_objective += d * priced;
        gap_allowance += std::fabs(d) * primal_tol * (1 + std::fabs(priced));
        double gap_share = std::fabs(d * (x[j] - priced));
        if (gap_share > largest_gap_share) {
            largest_gap_share = gap_share;
            gap_row = false;
            gap_index = ji;
        }
    }

    // The objective as the point gives it (a quadratic part is the
    // solver's to add: not checked here).
    if (!quadratic)
        worst.note(Violation::Objective, false, -1, point.objective, primal_objective,
                   std::fabs(point.objective - primal_objective), tol.gap * (1 + std::max(std::fabs(primal_objective), objective_size)));
    if (duals)
        worst.note(Violation::DualityGap, gap_row, gap_index, primal_objective, dual_objective,
                   std::fabs(primal_objective - dual_objective),
                   tol.gap * (1 + std::fabs(primal_objective) + std::fabs(dual_objective)) + gap_allowance);
    return verdict;
}

std::string violation_text(const SolutionVerdict &v, std::string_view name) {
    std::string what = (v.row ? "constraint " : "variable ") + std::string(name);
    std::string by = " by " + number_text(v.amount);
    bool above = v.value > v.expected;
    switch (v.kind) {
    case Violation::None:
    case Violation::NotChecked: return {};
    case Violation::RowSide:
        return what + ": activity " + number_text(v.value) + " is " + (above ? "above its upper" : "below its lower") +
               " side " + number_text(v.expected) + by;
    case Violation::ColumnBound:
        return what + ": value " + number_text(v.value) + " is " + (above ? "above its upper" : "below its lower") +
               " bound " + number_text(v.expected) + by;
    case Violation::Integrality:
        return what + ": value " + number_text(v.value) + " of an integer variable is off the integer " +
               number_text(v.expected) + by;
    case Violation::RowActivity:
        return what + ": the solver's activity " + number_text(v.value) + " is not that of its solution, " +
               number_text(v.expected) + "," + by;
    case Violation::Objective:
        return "the objective: the solver's value " + number_text(v.value) + " is not that of its solution, " +
               number_text(v.expected) + "," + by;
    case Violation::RowDualSign:
        return what + ": dual " + number_text(v.value) + " has the sign of a side the constraint does not have";
    case Violation::ReducedCostSign:
        return what + ": reduced cost " + number_text(v.value) + " has the sign of a bound the variable does not have";
    case Violation::ReducedCost:
        return what + ": reduced cost " + number_text(v.value) + " is not its cost less the duals' share, " +
               number_text(v.expected) + "," + by;
    case Violation::DualityGap: {
        std::string text = "the duality gap: primal objective " + number_text(v.value) + " and dual objective " +
                           number_text(v.expected) + " differ" + by;
        if (v.index >= 0) text += " (most of it at " + what + ")";
        return text;
    }
    }
    return {};
}

}  // namespace kval::optim
