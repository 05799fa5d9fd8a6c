#include "optim/highs_model.h"

#include "optim/column_matrix.h"
#include "optim/solver_range.h"

#include <interfaces/highs_c_api.h>

#include <cmath>
#include <type_traits>

namespace kval::optim {

static_assert(std::is_same_v<HighsInt, int32_t>, "the matrix is built with 32-bit indices");

// The solver's C functions are C++ inside and may throw (out of memory,
// its thread pool): nothing of that may leave these noexcept members.
HighsHandle::HighsHandle() noexcept : highs_(nullptr) {
    try {
        highs_ = Highs_create();
    } catch (...) {
        highs_ = nullptr;
    }
}
HighsHandle::~HighsHandle() {
    try {
        if (highs_) Highs_destroy(highs_);
    } catch (...) {
    }
}

bool ProblemView::has_integers() const noexcept {
    for (int32_t c = 0; c < columns; ++c)
        if (kinds[c] != VarKind::Continuous) return true;
    return false;
}

// The bounds of an integer column as the integers they admit, within the
// solver's feasibility tolerance: the solver rounds them inward itself, and
// asserts (ending the process) when its rounding lands outside the bound it
// was given, as for a lower bound in (0, 1e-7].
// (+ 0.0 turns the -0.0 that ceil gives for a bound just above 0 into 0,
// so that solution values at the bound are not printed as -0.)
double integer_lower(double lower) noexcept {
    return std::isfinite(lower) ? std::ceil(lower - kIntegerTolerance) + 0.0 : lower;
}
double integer_upper(double upper) noexcept {
    return std::isfinite(upper) ? std::floor(upper + kIntegerTolerance) + 0.0 : upper;
}

namespace {

// A bound pair the solver can take: no NaN, and neither side shutting out
// every finite value (the solver's presolve asserts on such columns, and
// it reads a side beyond its range as infinite).
bool bounds_usable(double lower, double upper) noexcept { return lower_in_range(lower) && upper_in_range(upper); }

bool values_usable(const ProblemView &p) noexcept {
    if (!std::isfinite(p.offset)) return false;
    for (int32_t c = 0; c < p.columns; ++c)
        if (!bounds_usable(p.column_lower[c], p.column_upper[c]) || !cost_in_range(p.cost[c])) return false;
    const auto &lower = p.rows->lower();
    const auto &upper = p.rows->upper();
    for (size_t r = 0; r < lower.size(); ++r)
        if (!bounds_usable(lower[r], upper[r])) return false;
    return true;
}

// Whether a column's or row's lower bound lies above its upper one, an
// integer column's bounds taken as the integers they admit.
bool bounds_cross(const ProblemView &p) noexcept {
    for (int32_t c = 0; c < p.columns; ++c) {
        double lower = p.column_lower[c], upper = p.column_upper[c];
        if (p.kinds[c] != VarKind::Continuous) lower = integer_lower(lower), upper = integer_upper(upper);
        if (lower > upper) return true;
    }
    const auto &lower = p.rows->lower();
    const auto &upper = p.rows->upper();
    for (size_t r = 0; r < lower.size(); ++r)
        if (lower[r] > upper[r]) return true;
    return false;
}

// Whether column c's objective term is unbounded in the direction that
// improves the objective (the solver's objective propagation works on the
// minimising form): a nonzero cost and no bound on that side (integer
// rounding keeps a bound finite or infinite).
bool unbounded_objective_term(const ProblemView &p, int32_t c) noexcept {
    double cost = p.sense == Sense::Maximise ? -p.cost[c] : p.cost[c];
    return (cost > 0 && p.column_lower[c] <= -kSolverInfinity) || (cost < 0 && p.column_upper[c] >= kSolverInfinity);
}

// The quadratic part, of `columns` columns (the solver may hold one more
// than the problem: pass_problem).
bool pass_hessian(void *highs, const Hessian *h, int32_t columns) {
    if (!h || h->empty()) return true;
    const int32_t *start = h->start.data();
    std::vector<int32_t> padded;
    if (columns > h->dimension) {
        padded.assign(h->start.begin(), h->start.end());
        padded.resize(size_t(columns) + 1, padded.back());
        start = padded.data();
    }
    return Highs_passHessian(highs, columns, static_cast<HighsInt>(h->value.size()), kHighsHessianFormatTriangular, start,
                             h->index.data(), h->value.data()) != kHighsStatusError;
}

}  // namespace

bool is_free_row(const ProblemView &p, int32_t row) noexcept {
    return p.rows->lower()[size_t(row)] <= -kSolverInfinity && p.rows->upper()[size_t(row)] >= kSolverInfinity;
}

bool passes_free_rows_empty(const ProblemView &p) noexcept {
    if (!p.has_integers()) return false;
    for (int32_t r = 0; r < p.rows->rows(); ++r)
        if (is_free_row(p, r)) return true;
    return false;
}

bool passes_objective_column(const ProblemView &p) noexcept {
    if (!p.has_integers()) return false;
    int unbounded = 0;
    for (int32_t c = 0; c < p.columns && unbounded < 2; ++c) unbounded += unbounded_objective_term(p, c);
    return unbounded > 1;
}

double row_activity(const ProblemView &p, int32_t row, const double *column_value) noexcept {
    auto columns = p.rows->columns_of(row);
    auto values = p.rows->values_of(row);
    double activity = 0;
    for (size_t k = 0; k < columns.size(); ++k) activity += values[k] * column_value[columns[k]];
    return activity;
}

namespace {

// Drops the entries of free rows from the matrix and gives those rows the
// sides 0 (passes_free_rows_empty).
void empty_free_rows(const ProblemView &p, ColumnMatrix &matrix, std::vector<double> &lower,
                     std::vector<double> &upper) {
    lower = p.rows->lower();
    upper = p.rows->upper();
    std::vector<char> free(lower.size(), 0);
    for (int32_t r = 0; r < p.rows->rows(); ++r)
        if (is_free_row(p, r)) free[size_t(r)] = 1, lower[size_t(r)] = upper[size_t(r)] = 0;
    int32_t kept = 0;
    for (int32_t c = 0; c < p.columns; ++c) {
        int32_t begin = matrix.start[size_t(c)], end = matrix.start[size_t(c) + 1];
        matrix.start[size_t(c)] = kept;
        for (int32_t k = begin; k < end; ++k) {
            if (free[size_t(matrix.index[size_t(k)])]) continue;
            matrix.index[size_t(kept)] = matrix.index[size_t(k)];
            matrix.value[size_t(kept)] = matrix.value[size_t(k)];
            ++kept;
        }
    }
    for (size_t c = size_t(p.columns); c < matrix.start.size(); ++c) matrix.start[c] = kept;
    matrix.index.resize(size_t(kept));
    matrix.value.resize(size_t(kept));
}

// The objective terms of `moved` become one free column, held equal to
// their sum by an added row (sum - column = 0) and costing 1: the
// objective is the same function. Two or more such terms let this
// version's conflict analysis of objective bounds fail an assertion
// (ending the process); one is handled.
bool pass_objective_column(void *highs, const ProblemView &p, const std::vector<int32_t> &moved) {
    for (int32_t c : moved)
        if (Highs_changeColCost(highs, c, 0.0) == kHighsStatusError) return false;
    HighsInt column = Highs_getNumCol(highs);
    if (Highs_addCol(highs, 1.0, -INFINITY, INFINITY, 0, nullptr, nullptr) == kHighsStatusError) return false;
    std::vector<HighsInt> index(moved.begin(), moved.end());
    std::vector<double> value;
    value.reserve(moved.size() + 1);
    for (int32_t c : moved) value.push_back(p.cost[c]);
    index.push_back(column);
    value.push_back(-1.0);
    return Highs_addRow(highs, 0.0, 0.0, HighsInt(index.size()), index.data(), value.data()) != kHighsStatusError;
}

}  // namespace

PassResult check_values(const ProblemView &p) noexcept {
    if (!values_usable(p)) return PassResult::Invalid;
    return bounds_cross(p) ? PassResult::Infeasible : PassResult::Ok;
}

PassResult pass_problem(void *highs, const ProblemView &p, PassForm form) noexcept {
    if (PassResult checked = check_values(p); checked != PassResult::Ok) return checked;
    try {
        const bool integers = p.has_integers();
        const double *lower = p.column_lower, *upper = p.column_upper;
        std::vector<double> rounded_lower, rounded_upper;
        if (integers) {
            rounded_lower.assign(lower, lower + p.columns);
            rounded_upper.assign(upper, upper + p.columns);
            for (int32_t c = 0; c < p.columns; ++c) {
                if (p.kinds[c] == VarKind::Continuous) continue;
                rounded_lower[size_t(c)] = integer_lower(lower[c]);
                rounded_upper[size_t(c)] = integer_upper(upper[c]);
            }
            lower = rounded_lower.data(), upper = rounded_upper.data();
        }
        ColumnMatrix matrix;
        switch (build_column_matrix(*p.rows, p.columns, matrix)) {
        case MatrixCheck::Ok: break;
        case MatrixCheck::OutOfRange: return PassResult::Invalid;
        case MatrixCheck::TooLarge: return PassResult::Refused;
        }
        const double *row_lower = p.rows->lower().data(), *row_upper = p.rows->upper().data();
        std::vector<double> emptied_lower, emptied_upper;
        if (form == PassForm::ForSolve && passes_free_rows_empty(p)) {
            empty_free_rows(p, matrix, emptied_lower, emptied_upper);
            row_lower = emptied_lower.data(), row_upper = emptied_upper.data();
        }
        std::vector<HighsInt> integrality;
        if (integers) {
            integrality.resize(static_cast<size_t>(p.columns));
            for (int32_t c = 0; c < p.columns; ++c)
                integrality[static_cast<size_t>(c)] =
                    p.kinds[c] == VarKind::Continuous ? kHighsVarTypeContinuous : kHighsVarTypeInteger;
        }
        int32_t columns = p.columns, nonzeros = matrix.nonzeros();
        const double *cost = p.cost;
        // The solver's MIP presolve asserts (ending the process) on a matrix
        // with rows but no entry, every row a constant: a column fixed at 0
        // with an entry in the first row changes nothing but that.
        std::vector<double> padded_cost, padded_lower, padded_upper;
        if (!integrality.empty() && nonzeros == 0 && p.rows->rows() > 0) {
            padded_cost.assign(cost, cost + columns);
            padded_lower.assign(lower, lower + columns);
            padded_upper.assign(upper, upper + columns);
            padded_cost.push_back(0.0);
            padded_lower.push_back(0.0);
            padded_upper.push_back(0.0);
            integrality.push_back(kHighsVarTypeContinuous);
            cost = padded_cost.data(), lower = padded_lower.data(), upper = padded_upper.data();
            matrix.start.back() = 1;  // start has columns + 2 entries: the new column's end
            matrix.index.assign(1, 0);
            matrix.value.assign(1, 1.0);
            ++columns, nonzeros = 1;
        }
        HighsInt sense = p.sense == Sense::Maximise ? kHighsObjSenseMaximize : kHighsObjSenseMinimize;
        HighsInt status = Highs_passModel(
            highs, columns, p.rows->rows(), nonzeros, 0, kHighsMatrixFormatColwise, 0, sense, p.offset, cost, lower,
            upper, row_lower, row_upper, matrix.start.data(), matrix.index.data(),
            matrix.value.data(), nullptr, nullptr, nullptr, integrality.empty() ? nullptr : integrality.data());
        if (status == kHighsStatusError) return PassResult::Refused;
        if (form == PassForm::ForSolve && passes_objective_column(p)) {
            std::vector<int32_t> moved;
            for (int32_t c = 0; c < p.columns; ++c)
                if (unbounded_objective_term(p, c)) moved.push_back(c);
            if (!pass_objective_column(highs, p, moved)) return PassResult::Refused;
        }
        return pass_hessian(highs, p.hessian, columns) ? PassResult::Ok : PassResult::Refused;
    } catch (...) {
        return PassResult::Refused;
    }
}

}  // namespace kval::optim
