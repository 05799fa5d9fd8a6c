// The optimisation problem of one model: decision variables (columns),
// constraints (rows), one objective (linear, or with a convex quadratic
// part), and its solve by HiGHS.
//
// The interpreter builds the problem as the model states it: a column per
// decision variable when the variable is created, a row per constraint
// when the constraint statement runs (a row restated under the same name
// replaces the old one), the objective at the solve statement. The problem
// keeps the rows' terms as the interpreter hands them over and turns them
// into HiGHS's column-wise matrix in one counting pass at the solve; no
// dense intermediate is ever made. Repeated terms of one column in one row
// (or in the objective) are merged by adding their coefficients.
//
// Nothing here throws: every operation reports failure by its result.
// This layer knows nothing of the interpreter or of Python.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kval::optim {

struct Iis;
struct InvalidValue;

enum class VarKind : uint8_t { Continuous, Integer, Binary };
enum class Sense : uint8_t { Minimise, Maximise };

// One term of a linear expression: coefficient times column.
struct Term {
    int32_t column;
    double coefficient;
};

// One term of the quadratic part of an objective: coefficient times the
// product of two columns (the same one for a square).
struct QuadTerm {
    int32_t first;
    int32_t second;
    double coefficient;
};

// Why a solve was refused before the solver was called (the status word is
// then failed, 0x0B): HiGHS solves quadratic objectives of continuous
// variables only, and only convex ones (a concave one when maximising).
enum class SolveRefusal : uint8_t { None, QuadraticWithIntegers, QuadraticNotConvex, QuadraticTooLarge };

// The problem status word (KVALgetprobstat): bit 0 the solve produced a
// result (for an optimal or not finished solve: a solution is available);
// bits 1 to 3 the result; bit 4 the matrix is not valid (a NaN or infinite
// coefficient, bound or right-hand side was stated); bit 5 a stop request
// ended the solve (with the result not finished).
inline constexpr int kStatusNone = -1;  // no problem exists
inline constexpr int kSolutionAvailable = 0x01;
inline constexpr int kResultMask = 0x0E;
inline constexpr int kResultOptimal = 0x02;
inline constexpr int kResultNotFinished = 0x04;  // time limit, stop, gap not reached
inline constexpr int kResultInfeasible = 0x06;
inline constexpr int kResultUnbounded = 0x08;
inline constexpr int kResultFailed = 0x0A;
// The solver returned a point (as optimal, or as the best of a solve not
// finished) that fails our own check against the problem (solution_check.h):
// its values are kept to be read, but they are no answer. A decoder that
// knows only the codes above reads it as no optimum, finished, and not one
// of the results it knows.
inline constexpr int kResultDoubtful = 0x0C;
inline constexpr int kMatrixInvalid = 0x10;
inline constexpr int kStoppedByRequest = 0x20;
// The word as a problem goes through its life:
// - kStatusNone until a column or row exists (or a solve of a constant
//   objective states the problem), and again after reset;
// - 0 once one exists and before its first solve (nothing solved yet);
// - after each solve: optimal 0x03; infeasible 0x07; unbounded 0x09 (the
//   solver's "unbounded or infeasible" is settled by solving again with a
//   zero objective); not finished 0x04 (time limit,
//   iteration limit), 0x24 (a stop request), each with bit 0 when a
//   feasible point was found; failed 0x0B (also when the solver ends with
//   its status "unknown", as on badly scaled numbers); 0x1B when a NaN coefficient,
//   bound or objective coefficient, an infinite coefficient or objective
//   coefficient, a lower bound of +inf or an upper bound of -inf was
//   stated (the solver is then not called); doubtful 0x0D (0x2D after a
//   stop request) when the point the solver returned fails our check.
//   Solution values exist only for optimal, doubtful and not finished
//   solves with bit 0.

// Solver settings, from the model's own statements and from the runtime's
// settings (the caller merges them); a negative or NaN value means the
// solver's default. `threads`: HiGHS sizes one thread pool per process at
// its first solve and refuses another size later, so the first solve of
// the process fixes it (its setting, or the default) for every later solve;
// a different setting after that is not applied (a line in the log says so).
// A setting above the cores this process may use fails the solve
// (solver_threads.h; the interpreter refuses it where it is set).
struct Settings {
    double time_limit = -1;   // seconds
    double mip_rel_gap = -1;  // relative MIP gap
    int threads = -1;
    // 0 off, 1 on; unset: the solver's choice for a continuous problem.
    // A problem with integer variables is solved without presolve whatever
    // is asked (highs_solve.cpp says why; the log says so when asked).
    int presolve = -1;
    int log = 0;              // 0 off, 1 on: the solver's log goes to `log_sink`
    int solve = 1;            // 0: a solve statement states the objective only
    // Not the solver's: the model says that it reads the outcome of its
    // solves itself, so its caller need not treat an infeasible or failed
    // solve as a failure of the run.
    bool outcome_handled = false;
    // 1: a solve starts from the last one (a MIP from its solution, an LP
    // from its basis) where the model gives no start of its own, on the
    // solver instance the problem keeps; 0: only the model's starts
    // (`x.start`) are given, to a new instance given the whole problem.
    int warm_start = 1;
    int64_t node_limit = -1;  // branch-and-bound nodes of a MIP
    // Not the solver's: set only by test control. Added to the first
    // column's value of every point a solve returns, before the point is
    // checked, so that tests can see what a wrong point from the solver
    // becomes.
    double point_shift = 0;
};

// How the last solve ended, as one word (outcome_word). It is read off the
// status word and nothing else, so that the model's `problem.outcome`, the
// status word and the package's outcome of it always agree.
enum class Outcome : uint8_t { NoProblem, Optimal, Infeasible, Unbounded, TimeLimit, Stopped, Failed, InvalidData, Doubtful };
// The outcome a status word stands for: no result bits (kStatusNone, 0 not
// solved yet) no problem; bit 4 invalid data; not finished with bit 5 a
// stop, without it a limit ("time limit"); then the result bits (doubtful
// also after a stop request).
Outcome outcome_of_status(int status_word) noexcept;
// "optimal", "infeasible", "unbounded", "time limit", "stopped", "failed",
// "invalid data", "doubtful", "no problem" (also for a problem not solved
// yet).
const char *outcome_word(Outcome outcome) noexcept;

// The facts of the last solve. `bound` is the best bound on the objective
// the solver proved (an LP solved to optimality: its objective value; NaN
// when there is none), `gap` the relative gap between it and the
// objective of the best solution (0 at optimality, NaN without a
// solution), `nodes` the branch-and-bound nodes (0 for an LP),
// `iterations` the simplex iterations, `seconds` the solver's wall time.
struct SolveFacts {
    double bound = __builtin_nan("");
    double gap = __builtin_nan("");
    int64_t nodes = 0;
    int64_t iterations = 0;
    double seconds = 0;
};

// Receives the solver's log, line by line, while the solve runs.
using LogSink = std::function<void(std::string_view line)>;

// Results of export_to.
enum class ExportResult : int { Ok = 0, NoProblem = 4, CannotWrite = 5, BadOptions = 6 };

class Problem {
public:
    Problem();
    ~Problem();
    Problem(const Problem &) = delete;
    Problem &operator=(const Problem &) = delete;

    // True once the model has created a variable, stated a constraint or
    // solved (the status word is kStatusNone before).
    bool exists() const noexcept;

    // A new column; returns its index, or -1 when memory runs out. Bounds
    // may be -inf / +inf; a binary column is clamped to [0, 1].
    int32_t add_column(std::string_view name, VarKind kind, double lower, double upper) noexcept;
    // Room for `more` columns made one at a time (the entries of an array
    // over a compound set as they are first used), so that making them
    // copies nothing; a hint: without the memory nothing changes.
    void reserve_columns(size_t more) noexcept;
    // Columns of one kind and bounds for every entry of a dense indexed
    // entity, in row-major order (the last index varies fastest), one list
    // of index texts per index: the entry at texts (t1, ..., tn) is named
    // `entity(t1,...,tn)` (names are made only when the problem is
    // exported). Returns the first new column (the others follow it), or
    // -1, nothing added, when memory runs out or there would be more
    // columns than 32-bit indices hold. Adds none when a list is empty.
    int32_t add_column_grid(std::string_view entity, std::vector<std::vector<std::string>> index_texts, VarKind kind,
                            double lower, double upper) noexcept;
    // Columns made one at a time for the entries of an indexed entity,
    // named `entity(t1,...,tn)` from a list of index texts per index kept
    // once (ColumnNames): a new family of such columns (SIZE_MAX when
    // memory runs out), whether it has the text of position `position` (1
    // on) of index d, that text set (false when memory runs out), and a
    // column of the family at those positions, whose texts are set (-1
    // when memory runs out).
    size_t add_column_family(std::string_view entity, size_t dimensions) noexcept;
    bool family_has_text(size_t family, size_t d, int32_t position) const noexcept;
    bool set_family_text(size_t family, size_t d, int32_t position, std::string text) noexcept;
    int32_t add_family_column(size_t family, const int32_t *positions, VarKind kind, double lower,
                              double upper) noexcept;
    bool set_bounds(int32_t column, double lower, double upper) noexcept;
    // A column's bounds as they stand (a binary column's clamped to
    // [0, 1]); 0 for a column that does not exist.
    double column_lower(int32_t column) const noexcept;
    double column_upper(int32_t column) const noexcept;
    int32_t columns() const noexcept;

    // States the row `name` as lower <= terms <= upper (either side may be
    // infinite). A row of that name already stated is replaced and keeps
    // its index. Returns the row's index, or -1 when memory runs out or a
    // term names no column (the row is then not changed).
    int32_t set_row(std::string_view name, std::span<const Term> terms, double lower, double upper) noexcept;
    int32_t rows() const noexcept;
    int32_t find_row(std::string_view name) const noexcept;  // -1: no such row

    // Solves with `terms + constant` as objective. `interrupt` is read
    // while the solve runs (non-zero: end it as soon as possible with what
    // was found so far). Sets the status word and the objective value.
    // Runs the solver in the calling thread; Problems may solve in
    // parallel threads, each with its own solver instance. The instance
    // is kept for the next solve, which hands it only what changed since
    // (highs_session.h) while `Settings::warm_start` is on; its result is
    // the one a solve from nothing gives. A solve makes the problem exist:
    // an objective with no variable is a constant, solved to optimality at
    // its value.
    SolveRefusal solve(Sense sense, std::span<const Term> objective, double constant, const Settings &settings,
                       const LogSink &log_sink, const std::atomic<int> *interrupt) noexcept;
    // The same with the quadratic part `quadratic` (the objective is then
    // terms + quadratic + constant): refused, nothing solved, when the
    // problem has integer or binary variables or the part is not convex
    // (not concave for Maximise); a part whose terms cancel out leaves a
    // linear problem. A term that names no column leaves the problem not
    // valid.
    SolveRefusal solve(Sense sense, std::span<const Term> objective, std::span<const QuadTerm> quadratic,
                       double constant, const Settings &settings, const LogSink &log_sink,
                       const std::atomic<int> *interrupt) noexcept;
    int status_word() const noexcept;
    // Of the last solve (the defaults before the first, and after an
    // objective stated without solving).
    const SolveFacts &facts() const noexcept;
    // outcome_of_status(status_word()).
    Outcome outcome() const noexcept;

    // Gives the problem the objective `terms + constant` without solving
    // it, so that it can be exported as it would be solved; the last
    // solution is dropped (the status word becomes 0: not solved).
    void set_objective(Sense sense, std::span<const Term> objective, double constant) noexcept;
    // The same with a quadratic part (a term that names no column, or a
    // coefficient that is not finite, leaves the problem not valid).
    void set_objective(Sense sense, std::span<const Term> objective, std::span<const QuadTerm> quadratic,
                       double constant) noexcept;
    // Of the last solve (of the best solution found when not finished);
    // 0 when no solution is available.
    double objective_value() const noexcept;

    // After a solve with a solution available (0 otherwise). The pointers
    // stay valid until the next solve or reset: an entity's value slot may
    // point at them. They are never null: without a value (no solution, or
    // a column or row made after the solve) they point at a constant 0.
    // Duals follow HiGHS's signs (a row's dual is the objective's change
    // per unit increase of its bound). A MIP has no duals: its reduced
    // costs and row duals are 0.
    const double *column_value(int32_t column) const noexcept;
    double column_reduced_cost(int32_t column) const noexcept;
    const double *row_activity(int32_t row) const noexcept;
    double row_dual(int32_t row) const noexcept;
    // Distance of the activity to the nearer finite side of the row's
    // bounds as they stand now (0 for a free row).
    double row_slack(int32_t row) const noexcept;

    // A column's starting value for the next solve (NaN: none, the value
    // a new column has). A MIP is given the starts as its first incumbent
    // candidate (the solver completes a partial start and drops one it
    // finds infeasible); an LP does not use them. Columns without a start
    // take the last solve's value when `Settings::warm_start` is on.
    bool set_start(int32_t column, double value) noexcept;
    double column_start(int32_t column) const noexcept;

    // Sensitivity of the last solve when it was an LP solved to
    // optimality (NaN otherwise, as for a MIP or a quadratic objective, or
    // for a column or row made after the solve): the range of a column's
    // cost, and of a row's bound, over which the optimal basis stays
    // optimal (either end may be infinite). A row's bound is the one the solver holds, with the
    // expression's constant moved to it. Computed at the first request
    // after the solve, from the solver instance the solve keeps for it.
    double column_cost_range(int32_t column, bool upper) const noexcept;
    double row_bound_range(int32_t row, bool upper) const noexcept;

    // Writes the problem in LP or MPS format through HiGHS's writers, with
    // the model's names. `options` may hold "lp" or "mps"; without either
    // the file's extension decides (".lp", ".mps"; anything else: MPS).
    // The objective is that of the last solve (none before the first).
    // Names the format cannot carry are rewritten in the file only
    // (export_names.h). The writers pick the format by extension, so a path
    // with another extension is written as PATH.part.lp (or .mps) beside it
    // and renamed to PATH. BadOptions: a word other than "lp" or "mps", or
    // both; CannotWrite: the file cannot be written (a missing directory, no
    // permission) or the problem holds values the solver does not take.
    ExportResult export_to(std::string_view options, const std::string &path) const noexcept;

    // Of the last solve, when it ended infeasible: the rows and bounds in
    // conflict (iis.h), and as text, one entry a line with the names the
    // problem has ("constraint supply(seattle) <= 350", "bound x >= 0";
    // empty when none was found), and the line the log was given about it.
    const Iis &iis() const noexcept;
    const std::string &iis_text() const noexcept;
    const std::string &iis_note() const noexcept;
    // The first value of the problem the solver cannot take, with the
    // objective of the last solve (invalid_value.h); false when none.
    bool find_invalid_value(InvalidValue &out) const noexcept;
    // The names the problem gives a column and a row ("" when none).
    std::string column_name(int32_t column) const noexcept;
    std::string row_name(int32_t row) const noexcept;
    // A text that explains the last solve's outcome to the model's author,
    // kept until the next solve or reset: where the IIS of an infeasible
    // solve came from (iis_note), the worst violation of a doubtful point
    // ("the solver's solution fails the check: constraint c: activity 5
    // is above its upper side 4 by 1"), or what the caller set (the entry
    // that made the problem not valid).
    void set_explanation(std::string text) noexcept;
    const std::string &explanation() const noexcept;
    // Of the last solve, when the solver ended it by throwing (or refused
    // a threads setting outside 1 to the cores this process may use): its
    // text; empty otherwise. The status word is then failed.
    const std::string &solver_error() const noexcept;

    // Gives up the solver instance that solves keep between them (the
    // next solve passes the whole problem to a new one); the results of
    // the last solve stay. The run that owns the problem calls it at its
    // end.
    void release_solver() noexcept;

    // Drops every column and row; the status word becomes kStatusNone.
    void reset() noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kval::optim
