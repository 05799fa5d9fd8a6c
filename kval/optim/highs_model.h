// The problem handed to HiGHS: an owner of one solver instance, and the
// passing of the problem's columns, rows and objective to it through the
// solver's C interface (the column-wise matrix is built for the call and
// freed right after it, since the solver keeps its own copy).
#pragma once

#include "optim/hessian.h"
#include "optim/problem.h"
#include "optim/row_store.h"

#include <cstdint>
#include <vector>

namespace kval::optim {

// One solver instance, destroyed with its owner.
class HighsHandle {
public:
    HighsHandle() noexcept;
    ~HighsHandle();
    HighsHandle(const HighsHandle &) = delete;
    HighsHandle &operator=(const HighsHandle &) = delete;
    void *get() const noexcept { return highs_; }
    explicit operator bool() const noexcept { return highs_ != nullptr; }

private:
    void *highs_;
};

// What the solver is given; the arrays belong to the Problem.
struct ProblemView {
    int32_t columns = 0;
    const double *column_lower = nullptr;
    const double *column_upper = nullptr;
    const VarKind *kinds = nullptr;
    const double *cost = nullptr;  // `columns` objective coefficients
    double offset = 0;
    Sense sense = Sense::Minimise;
    const RowStore *rows = nullptr;
    const Hessian *hessian = nullptr;  // null or empty: a linear objective

    bool has_integers() const noexcept;
};

// The bounds of an integer column as the integers they admit, within the
// solver's feasibility tolerance (kIntegerTolerance).
inline constexpr double kIntegerTolerance = 1e-7;
double integer_lower(double lower) noexcept;
double integer_upper(double upper) noexcept;

// A row that no finite side bounds: no constraint at all. The solver's MIP
// search of this version ends the process on one (its interior point
// method drops such rows and then asserts on the row count), so a problem
// with integer variables passes each as an empty row with both sides 0,
// which every point meets; its activity is computed from the row store
// after the solve (row_activity).
bool is_free_row(const ProblemView &p, int32_t row) noexcept;
bool passes_free_rows_empty(const ProblemView &p) noexcept;
double row_activity(const ProblemView &p, int32_t row, const double *column_value) noexcept;

// Whether a solve passes the problem with its objective column
// (PassForm::ForSolve): a problem with integer variables whose objective
// has two or more terms unbounded in the direction that improves it.
bool passes_objective_column(const ProblemView &p) noexcept;

enum class PassResult { Ok, Invalid, Infeasible, Refused };

// Invalid: a NaN anywhere, a coefficient or objective coefficient that is
// infinite or beyond the solver's range, or a bound that excludes every
// finite value (a lower bound of +inf or beyond the solver's infinity, an
// upper bound of -inf or below minus it; solver_range.h): the solver is
// not called. Infeasible: a
// column or row whose lower bound lies above its upper one, or an integer
// column whose bounds admit no integer, which no point meets; the solver is
// not called either. Integer columns go to the solver with their bounds
// rounded inward to integers (within its feasibility tolerance), since its
// own rounding asserts, ending the process, on some bounds. Refused: the
// solver did not take the problem (or memory ran out). A non-empty Hessian
// is passed after the model.
// The form pass_problem gives a problem with integer variables: for a
// solve, the form this solver version solves without ending the process
// (free rows as empty rows, passes_free_rows_empty; and when two or more
// objective terms are unbounded in the improving direction, those terms
// moved into one added free column that an added row holds equal to their
// sum, so that the solver may hold a column and a row more than the
// problem), or as stated (for a model file).
enum class PassForm { ForSolve, AsStated };
PassResult pass_problem(void *highs, const ProblemView &problem, PassForm form = PassForm::ForSolve) noexcept;
// The checks of pass_problem that need no matrix: Invalid for a value the
// solver cannot take in the bounds, costs or offset, Infeasible for bounds
// that cross (Ok otherwise). The coefficients are not looked at.
PassResult check_values(const ProblemView &problem) noexcept;

}  // namespace kval::optim
