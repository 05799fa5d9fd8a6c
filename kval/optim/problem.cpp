#include "optim/problem.h"

#include "optim/column_names.h"
#include "optim/export_file.h"
#include "optim/hessian.h"
#include "optim/highs_solve.h"
#include "optim/invalid_value.h"
#include "optim/names.h"
#include "optim/number_text.h"
#include "optim/row_store.h"
#include "optim/solution_check.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace kval::optim {

namespace {
// What the value pointers give when there is no value.
const double kNoValue = 0.0;
}  // namespace

struct Problem::State {
    bool exists = false;
    // Columns, one entry per column in each vector.
    std::vector<double> column_lower, column_upper;
    std::vector<VarKind> kinds;
    std::vector<double> cost;  // the objective of the last solve, merged
    std::vector<double> start;  // starting values, NaN: none
    Hessian hessian;            // its quadratic part (empty: none)
    ColumnNames column_names;
    // Rows.
    RowStore rows;
    NameList row_names;
    NameIndex row_index;
    // The objective's sense and constant of the last solve.
    Sense sense = Sense::Minimise;
    double offset = 0;
    // The last solve, its IIS as text and the explanation of its outcome.
    Solution solution;
    // The solver instance kept for the next solve (made at the first).
    std::unique_ptr<HighsSession> session;
    std::string iis_text;
    std::string explanation;

    void describe_iis();
    // Checks the point the last solve returned; one that fails makes the
    // solve doubtful, with the worst violation as its explanation (and a
    // line in the solver's log, when it is on).
    void check_point(const Settings &settings, const LogSink &log_sink) noexcept;

    // Appends `count` columns of one kind and bounds, `name_them` giving
    // them their names; returns the first, or -1 with nothing added.
    template <class NameThem>
    int32_t append_columns(size_t count, VarKind kind, double lower, double upper, NameThem &&name_them) noexcept;

    ProblemView view() const noexcept {
        ProblemView v;
        v.columns = static_cast<int32_t>(kinds.size());
        v.column_lower = column_lower.data();
        v.column_upper = column_upper.data();
        v.kinds = kinds.data();
        v.cost = cost.data();
        v.offset = offset;
        v.sense = sense;
        v.rows = &rows;
        v.hessian = &hessian;
        return v;
    }
};

namespace {

// Bounds only tighten: -inf to 5 becomes 0 to 1, while a binary column fixed at 1 to 1 stays so.
void clamp_binary(VarKind kind, double &lower, double &upper) noexcept {
    if (kind != VarKind::Binary) return;
    lower = std::max(lower, 0.0);  // NaN stays NaN: max(NaN, 0) is NaN
    upper = std::min(upper, 1.0);
}

}  // namespace

Problem::Problem() : state_(std::make_unique<State>()) {}
Problem::~Problem() = default;

bool Problem::exists() const noexcept { return state_->exists; }

template <class NameThem>
int32_t Problem::State::append_columns(size_t count, VarKind kind, double lower, double upper,
                                       NameThem &&name_them) noexcept {
    State &s = *this;
    size_t n = s.kinds.size();
    if (count > static_cast<size_t>(std::numeric_limits<int32_t>::max()) - n) return -1;
    clamp_binary(kind, lower, upper);
    try {
        s.column_lower.resize(n + count, lower);
        s.column_upper.resize(n + count, upper);
        s.kinds.resize(n + count, kind);
        s.cost.resize(n + count, 0.0);
        s.start.resize(n + count, NAN);
        name_them(s.column_names);
    } catch (...) {
        s.column_lower.resize(n);
        s.column_upper.resize(n);
        s.kinds.resize(n);
        s.cost.resize(n);
        s.start.resize(n);
        return -1;
    }
    s.exists = true;
    return static_cast<int32_t>(n);
}

int32_t Problem::add_column(std::string_view name, VarKind kind, double lower, double upper) noexcept {
    return state_->append_columns(1, kind, lower, upper, [&](ColumnNames &names) { names.add(name); });
}

size_t Problem::add_column_family(std::string_view entity, size_t dimensions) noexcept {
    try {
        return state_->column_names.add_family(entity, dimensions);
    } catch (...) {
        return SIZE_MAX;
    }
}

bool Problem::family_has_text(size_t family, size_t d, int32_t position) const noexcept {
    return state_->column_names.has_text(family, d, position);
}

bool Problem::set_family_text(size_t family, size_t d, int32_t position, std::string text) noexcept {
    try {
        state_->column_names.set_text(family, d, position, std::move(text));
        return true;
    } catch (...) {
        return false;
    }
}

int32_t Problem::add_family_column(size_t family, const int32_t *positions, VarKind kind, double lower,
                                   double upper) noexcept {
    return state_->append_columns(1, kind, lower, upper,
                                  [&](ColumnNames &names) { names.add_member(family, positions); });
}

void Problem::reserve_columns(size_t more) noexcept {
    State &s = *state_;
    // Grown by half at least, so that many small hints copy the columns a
    // bounded number of times.
    size_t want = std::max(s.kinds.size() + more, s.kinds.capacity() + s.kinds.capacity() / 2);
    if (s.kinds.size() + more <= s.kinds.capacity()) return;
    try {
        s.column_lower.reserve(want);
        s.column_upper.reserve(want);
        s.kinds.reserve(want);
        s.cost.reserve(want);
        s.start.reserve(want);
    } catch (...) {
    }
}

int32_t Problem::add_column_grid(std::string_view entity, std::vector<std::vector<std::string>> index_texts,
                                 VarKind kind, double lower, double upper) noexcept {
    // Starts as the empty product: no index lists at all give one column, lists of 3 and 4 texts
    // give 12.
    size_t count = 1;
    for (const auto &texts : index_texts) {
        count *= texts.size();
        if (count > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return -1;
    }
    // An empty grid is no failure: it returns the index the next column would get, and does not
    // make the problem exist.
    if (count == 0) return columns();
    // The naming callback runs at most once, so it may move the texts away.
    return state_->append_columns(count, kind, lower, upper,
                                  [&](ColumnNames &names) { names.add_grid(entity, std::move(index_texts)); });
}

bool Problem::set_bounds(int32_t column, double lower, double upper) noexcept {
    State &s = *state_;
    if (column < 0 || column >= columns()) return false;
    clamp_binary(s.kinds[static_cast<size_t>(column)], lower, upper);
    s.column_lower[static_cast<size_t>(column)] = lower;
    s.column_upper[static_cast<size_t>(column)] = upper;
    if (s.session) s.session->note_bounds(column);
    return true;
}

double Problem::column_lower(int32_t column) const noexcept {
    return column >= 0 && column < columns() ? state_->column_lower[static_cast<size_t>(column)] : 0.0;
}

double Problem::column_upper(int32_t column) const noexcept {
    return column >= 0 && column < columns() ? state_->column_upper[static_cast<size_t>(column)] : 0.0;
}

int32_t Problem::columns() const noexcept { return static_cast<int32_t>(state_->kinds.size()); }

int32_t Problem::set_row(std::string_view name, std::span<const Term> terms, double lower, double upper) noexcept {
    State &s = *state_;
    try {
        int32_t row = s.row_index.find(s.row_names, name);
        if (row >= 0) {
            if (!s.rows.replace(row, terms, lower, upper, columns())) return -1;
            if (s.session) s.session->note_restated(row);
            return row;
        }
        row = s.rows.rows();
        if (row == std::numeric_limits<int32_t>::max()) return -1;
        s.row_names.add(name);
        try {
            if (!s.rows.append(terms, lower, upper, columns())) {
                s.row_names.drop_last();
                return -1;
            }
            s.row_index.insert(s.row_names, row);
        } catch (...) {
            if (s.rows.rows() > row) s.rows.drop_last();
            s.row_names.drop_last();
            throw;
        }
        s.exists = true;
        return row;
    } catch (...) {
        return -1;
    }
}

int32_t Problem::rows() const noexcept { return state_->rows.rows(); }

int32_t Problem::find_row(std::string_view name) const noexcept {
    return state_->row_index.find(state_->row_names, name);
}

void Problem::set_objective(Sense sense, std::span<const Term> objective, double constant) noexcept {
    set_objective(sense, objective, {}, constant);
}

void Problem::set_objective(Sense sense, std::span<const Term> objective, std::span<const QuadTerm> quadratic,
                            double constant) noexcept {
    State &s = *state_;
    s.solution = Solution{};
    s.iis_text.clear();
    s.explanation.clear();
    s.hessian.clear();
    // The objective, merged into one coefficient per column; a term that
    // names no column leaves the problem not valid.
    std::fill(s.cost.begin(), s.cost.end(), 0.0);
    bool terms_valid = true;
    for (const Term &t : objective) {
        if (t.column < 0 || t.column >= columns()) {
            terms_valid = false;
            continue;
        }
        s.cost[static_cast<size_t>(t.column)] += t.coefficient;
    }
    s.sense = sense;
    s.offset = constant;
    try {
        if (build_hessian(quadratic, columns(), s.hessian) != HessianBuild::Ok) terms_valid = false;
    } catch (...) {
        s.hessian.clear();
        s.solution.status = kSolutionAvailable | kResultFailed;  // out of memory
        return;
    }
    if (!terms_valid) {
        s.hessian.clear();
        s.solution.status = kSolutionAvailable | kResultFailed | kMatrixInvalid;
    }
}

SolveRefusal Problem::solve(Sense sense, std::span<const Term> objective, double constant, const Settings &settings,
                            const LogSink &log_sink, const std::atomic<int> *interrupt) noexcept {
    return solve(sense, objective, {}, constant, settings, log_sink, interrupt);
}

namespace {

// Whether HiGHS can solve the problem's quadratic part (None: it can, or
// there is none). May throw std::bad_alloc.
SolveRefusal quadratic_refusal(const ProblemView &p) {
    if (!p.hessian || p.hessian->empty()) return SolveRefusal::None;
    if (p.has_integers()) return SolveRefusal::QuadraticWithIntegers;
    switch (check_convexity(*p.hessian, p.sense)) {
    case Convexity::Convex: return SolveRefusal::None;
    case Convexity::NotConvex: return SolveRefusal::QuadraticNotConvex;
    case Convexity::TooLarge: break;
    }
    return SolveRefusal::QuadraticTooLarge;
}

}  // namespace

SolveRefusal Problem::solve(Sense sense, std::span<const Term> objective, std::span<const QuadTerm> quadratic,
                            double constant, const Settings &settings, const LogSink &log_sink,
                            const std::atomic<int> *interrupt) noexcept {
    State &s = *state_;
    Solution last = std::move(s.solution);
    s.solution = Solution{};
    s.hessian.clear();
    // A solve states the problem even without a variable or constraint:
    // an objective that is a constant is solved (optimal, at its value).
    s.exists = true;
    set_objective(sense, objective, quadratic, constant);
    if (s.solution.status != 0) return SolveRefusal::None;  // not valid, or out of memory
    SolveRefusal refusal;
    try {
        refusal = quadratic_refusal(s.view());
    } catch (...) {
        s.solution.status = kSolutionAvailable | kResultFailed;  // out of memory
        return SolveRefusal::None;
    }
    if (refusal != SolveRefusal::None) {
        s.solution.status = kSolutionAvailable | kResultFailed;
        return refusal;
    }
    last.ranging.reset();  // its hold on the solver instance goes before the next solve
    if (!s.session) s.session.reset(new (std::nothrow) HighsSession());
    solve_with_highs(s.view(), settings, s.start.data(), last, log_sink, interrupt, s.solution, s.session.get());
    // The solver can give a variable at zero as -0, which reads as "-0" in
    // output and data; the value is 0.
    for (double &v : s.solution.column_value) v += 0.0;
    try {
        s.describe_iis();
        s.explanation = s.solution.iis_note;
    } catch (...) {
        s.iis_text.clear();
    }
    s.check_point(settings, log_sink);
    return SolveRefusal::None;
}

void Problem::State::check_point(const Settings &settings, const LogSink &log_sink) noexcept {
    int result = solution.status & kResultMask;
    if (!(solution.status & kSolutionAvailable) || (result != kResultOptimal && result != kResultNotFinished)) return;
    if (settings.point_shift != 0 && !solution.column_value.empty()) solution.column_value[0] += settings.point_shift;
    SolutionPoint point;
    point.column_value = solution.column_value;
    point.column_dual = solution.column_dual;
    point.row_value = solution.row_value;
    point.row_dual = solution.row_dual;
    point.objective = solution.objective;
    point.duals = solution.duals && result == kResultOptimal;
    SolutionVerdict verdict = check_solution(view(), point, solution.tolerances);
    if (verdict.passed()) return;
    solution.status = kSolutionAvailable | kResultDoubtful | (solution.status & kStoppedByRequest);
    // What an optimal solve proved goes with it: the gap, an LP's bound
    // (its own value), the basis and ranges a next solve or a reader would
    // take from it.
    solution.facts.gap = NAN;
    if (!solution.mip) solution.facts.bound = NAN;
    solution.basis = Basis{};
    solution.ranging.reset();
    // Nor does the instance that produced the point serve the next solve:
    // it starts from nothing on a new one.
    if (session) session->release();
    try {
        std::string name;
        if (verdict.index >= 0) {
            if (verdict.row)
                name = std::string(row_names[static_cast<size_t>(verdict.index)]);
            else
                column_names.name(static_cast<size_t>(verdict.index), name);
        }
        explanation = "the solver's solution fails the check: " + violation_text(verdict, name);
        if (verdict.failures > 1) explanation += " (the worst of " + std::to_string(verdict.failures) + " violations)";
        if (settings.log == 1 && log_sink) log_sink(explanation);
    } catch (...) {
        // The status word says it; the text is lost with the memory.
    }
}

namespace {

void append_number(std::string &out, double v) { out += number_text(v); }

// "NAME <= U", "NAME >= L", "NAME = V", "L <= NAME <= U".
void append_sides(std::string &out, const std::string &name, IisSide side, double lower, double upper) {
    if (side == IisSide::Both && lower != upper) {
        append_number(out, lower);
        out += " <= " + name + " <= ";
        append_number(out, upper);
        return;
    }
    out += name;
    out += side == IisSide::Upper ? " <= " : side == IisSide::Lower ? " >= " : " = ";
    append_number(out, side == IisSide::Upper ? upper : lower);
}

}  // namespace

void Problem::State::describe_iis() {
    if (solution.iis.search != IisSearch::Found && solution.iis.search != IisSearch::FoundNotReduced) return;
    std::string name;
    for (const IisEntry &e : solution.iis.entries) {
        if (!iis_text.empty()) iis_text += '\n';
        size_t i = static_cast<size_t>(e.index);
        if (e.row) {
            iis_text += "constraint ";
            append_sides(iis_text, std::string(row_names[i]), e.side, rows.lower()[i], rows.upper()[i]);
        } else {
            iis_text += "bound ";
            column_names.name(i, name);
            append_sides(iis_text, name, e.side, column_lower[i], column_upper[i]);
        }
    }
}

const Iis &Problem::iis() const noexcept { return state_->solution.iis; }
const std::string &Problem::iis_text() const noexcept { return state_->iis_text; }
const std::string &Problem::iis_note() const noexcept { return state_->solution.iis_note; }

bool Problem::find_invalid_value(InvalidValue &out) const noexcept {
    return state_->exists && kval::optim::find_invalid_value(state_->view(), out);
}

std::string Problem::column_name(int32_t column) const noexcept {
    if (column < 0 || column >= columns()) return {};
    try {
        std::string out;
        state_->column_names.name(static_cast<size_t>(column), out);
        return out;
    } catch (...) {
        return {};
    }
}

std::string Problem::row_name(int32_t row) const noexcept {
    if (row < 0 || row >= rows()) return {};
    try {
        return std::string(state_->row_names[static_cast<size_t>(row)]);
    } catch (...) {
        return {};
    }
}

void Problem::set_explanation(std::string text) noexcept { state_->explanation = std::move(text); }
const std::string &Problem::explanation() const noexcept { return state_->explanation; }
const std::string &Problem::solver_error() const noexcept { return state_->solution.error; }

// A fresh Solution also has status 0, so existence is tested to tell "not solved yet" from "no
// problem".
int Problem::status_word() const noexcept { return state_->exists ? state_->solution.status : kStatusNone; }

const SolveFacts &Problem::facts() const noexcept { return state_->solution.facts; }

Outcome Problem::outcome() const noexcept { return outcome_of_status(status_word()); }

Outcome outcome_of_status(int word) noexcept {
    if (word < 0 || (word & kResultMask) == 0) return Outcome::NoProblem;
    if (word & kMatrixInvalid) return Outcome::InvalidData;
    switch (word & kResultMask) {
    case kResultOptimal: return Outcome::Optimal;
    case kResultInfeasible: return Outcome::Infeasible;
    case kResultUnbounded: return Outcome::Unbounded;
    case kResultNotFinished: return word & kStoppedByRequest ? Outcome::Stopped : Outcome::TimeLimit;
    case kResultDoubtful: return Outcome::Doubtful;
    default: return Outcome::Failed;
    }
}

const char *outcome_word(Outcome outcome) noexcept {
    switch (outcome) {
    case Outcome::Optimal: return "optimal";
    case Outcome::Infeasible: return "infeasible";
    case Outcome::Unbounded: return "unbounded";
    case Outcome::TimeLimit: return "time limit";
    case Outcome::Stopped: return "stopped";
    case Outcome::Failed: return "failed";
    case Outcome::InvalidData: return "invalid data";
    case Outcome::Doubtful: return "doubtful";
    case Outcome::NoProblem: break;
    }
    return "no problem";
}

double Problem::objective_value() const noexcept {
    return state_->solution.status & kSolutionAvailable ? state_->solution.objective : 0.0;
}

namespace {

// Checks against the length of the solution, not the current column or row count: after a solve
// with 5 columns, a sixth added since has index 5 and gets the address of the constant zero.
const double *value_at(const std::vector<double> &values, int32_t i) noexcept {
    return i >= 0 && static_cast<size_t>(i) < values.size() ? &values[static_cast<size_t>(i)] : &kNoValue;
}

}  // namespace

const double *Problem::column_value(int32_t column) const noexcept {
    return value_at(state_->solution.column_value, column);
}

double Problem::column_reduced_cost(int32_t column) const noexcept {
    return *value_at(state_->solution.column_dual, column);
}

const double *Problem::row_activity(int32_t row) const noexcept { return value_at(state_->solution.row_value, row); }

double Problem::row_dual(int32_t row) const noexcept { return *value_at(state_->solution.row_dual, row); }

double Problem::row_slack(int32_t row) const noexcept {
    const State &s = *state_;
    if (row < 0 || static_cast<size_t>(row) >= s.solution.row_value.size() || row >= s.rows.rows()) return 0;
    double activity = s.solution.row_value[static_cast<size_t>(row)];
    double lower = s.rows.lower()[static_cast<size_t>(row)], upper = s.rows.upper()[static_cast<size_t>(row)];
    // Infinity stands for "no finite side seen". Activity 7 in a row from 2 to 10 gives min(5, 3)
    // = 3; a free row keeps infinity and returns 0.
    double slack = INFINITY;
    // The absolute value makes an activity slightly past its bound a small positive slack, so the
    // result does not show on which side it lies.
    if (std::isfinite(lower)) slack = std::min(slack, std::fabs(activity - lower));
    if (std::isfinite(upper)) slack = std::min(slack, std::fabs(upper - activity));
    return std::isfinite(slack) ? slack : 0;
}

bool Problem::set_start(int32_t column, double value) noexcept {
    if (column < 0 || column >= columns()) return false;
    state_->start[static_cast<size_t>(column)] = std::isfinite(value) ? value : NAN;
    return true;
}

double Problem::column_start(int32_t column) const noexcept {
    return column >= 0 && column < columns() ? state_->start[static_cast<size_t>(column)] : NAN;
}

double Problem::column_cost_range(int32_t column, bool upper) const noexcept {
    const Ranging *r = state_->solution.ranging.get();
    return r ? r->cost(column, upper) : NAN;
}

double Problem::row_bound_range(int32_t row, bool upper) const noexcept {
    const Ranging *r = state_->solution.ranging.get();
    return r ? r->row_bound(row, upper) : NAN;
}

ExportResult Problem::export_to(std::string_view options, const std::string &path) const noexcept {
    const State &s = *state_;
    if (!s.exists) return ExportResult::NoProblem;
    // Costs come from the last solve; a column added since then has cost 0.
    return export_problem(s.view(), s.column_names, s.row_names, options, path);
}

void Problem::release_solver() noexcept {
    if (state_->session) state_->session->release();
}

// Only the contents are replaced, so state_ is never null. Pointers into the old solution end
// here.
void Problem::reset() noexcept {
    // Moving a fresh state in allocates nothing and gives every buffer back.
    *state_ = State();
}

}  // namespace kval::optim
