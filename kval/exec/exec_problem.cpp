#include "exec/exec_problem.h"

#include "exec/exec_attributes.h"
#include "exec/exec_data.h"
#include "exec/exec_run.h"
#include "exec/exec_values.h"
#include "optim/column_names.h"
#include "optim/solver_threads.h"
#include "program/attributes.h"

#include <algorithm>
#include <charconv>
#include <climits>

#include <cmath>
#include <mutex>

namespace kval::exec {

namespace {

// Every code but 1 and 2 gives a continuous variable, -1 included, so entry_variable has to refuse
// an undeclared array before it comes here.
optim::VarKind var_kind(int32_t kind) {
    return kind == 1 ? optim::VarKind::Integer : kind == 2 ? optim::VarKind::Binary : optim::VarKind::Continuous;
}

// The cell carries no type, so the caller must know that it holds an expression; the result may be
// null.
LinObj *linear_of(Cell c) { return static_cast<LinObj *>(c.p); }

// With 5 columns, cell 3 gives column 2, while cells 0 and 6 fail. Once this returns, a stated
// problem exists and the column is within it.
int32_t column_of(const ModelData &data, Cell var) {
    if (var.i <= 0 || !data.stated_problem() || var.i > data.stated_problem()->columns())
        fail_null("the decision variable is undefined");
    return var.i - 1;
}

int32_t row_of(const ModelData &data, Cell row) {
    if (row.i <= 0 || !data.stated_problem() || row.i > data.stated_problem()->rows())
        fail_null("the constraint has not been stated");
    return row.i - 1;
}

}  // namespace

// The index value at `position` of an array's index set as a name writes
// it: strings bare, numbers as written (empty outside the set).
std::string index_text(const SetObj &set, int32_t position) {
    // Both entry_name and new_variable_array take their texts from here, so an index value is
    // written alike whether its column is made alone or in a grid.
    Cell v;
    if (!set.at(position, v)) return {};
    switch (set.base) {
    case KVAL_BASE_STRING: return str_of(v);
    case KVAL_BASE_INTEGER: return std::to_string(v.i);
    case KVAL_BASE_BOOLEAN: return v.i ? "true" : "false";
    default: return format_real(v.r);
    }
}

std::string entry_name(const ArrayObj &a, const int32_t *positions) {
    std::string out;
    write_entry_name(out, a, positions);
    return out;
}

void write_entry_name(std::string &out, const ArrayObj &a, const int32_t *positions) {
    // What optim::append_entry_name makes of the index texts, written in
    // place: integers and strings, the usual index values, make no string
    // of their own.
    out.assign(a.name);
    out += '(';
    for (size_t d = 0; d < a.sets.size(); ++d) {
        if (d) out += ',';
        const SetObj &set = *a.sets[d];
        Cell v;
        if (!set.at(positions[d], v)) continue;
        if (set.base == KVAL_BASE_INTEGER) {
            char digits[16];
            out.append(digits, std::to_chars(digits, digits + sizeof digits, v.i).ptr);
        } else if (set.base == KVAL_BASE_STRING) {
            out += str_of(v);
        } else {
            out += index_text(set, positions[d]);
        }
    }
    out += ')';
}

void new_variable(ModelData &data, uint32_t global, int32_t kind, double lower, double upper) {
    const std::string &name = data.program().globals[global].name;
    // The same index selects the program's description of the entity and its cell in the data.
    data.globals()[global] = cell_int(data.add_column(name, var_kind(kind), lower, upper) + 1);
}

void new_variable_array(ModelData &data, ArrayObj &a, int32_t kind, double lower, double upper) {
    a.var_kind = kind;
    a.var_lower = lower;
    a.var_upper = upper;
    // An entry per member, each given its column when first used: room for
    // them now (memory reserved is not touched until they come).
    if (size_t room = a.make_room_for_members()) data.problem().reserve_columns(room);
    if (a.sparse || a.count() == 0) return;
    // Dense entries are laid out row-major over positions lo[d] on, as the
    // problem lays out a grid of columns: entry `flat` gets column
    // first + flat. Each index value's text is made once, not per entry.
    if (size_t(data.problem().columns()) + a.dense.size() > kMaxColumns) fail_error(kTooManyColumns);
    std::vector<std::vector<std::string>> texts(a.sets.size());
    for (size_t d = 0; d < a.sets.size(); ++d) {
        texts[d].reserve(size_t(a.ext[d]));
        for (int32_t k = 0; k < a.ext[d]; ++k) texts[d].push_back(index_text(*a.sets[d], a.lo[d] + k));
    }
    int32_t first = data.problem().add_column_grid(a.name, std::move(texts), var_kind(kind), lower, upper);
    if (first < 0) fail_error("out of memory for the variables of the problem");
    for (size_t flat = 0; flat < a.dense.size(); ++flat) a.dense[flat] = cell_int(first + int32_t(flat) + 1);
}

namespace {

// Every index of the array is a position of a compound index set, whose
// parts only grow: a position keeps its value, and so its text.
bool named_by_parts(const ArrayObj &a) {
    size_t covered = 0;
    for (const ArrayObj::Domain &d : a.domains) covered += size_t(d.set->arity);
    return !a.sets.empty() && covered == a.sets.size();
}

// The column of an entry, named `a(t1,...,tn)`: an array over compound sets
// keeps the texts of its index values once in the problem, by position,
// and makes no name per column; another array writes each name out.
int32_t add_entry_column(ModelData &data, ArrayObj &a, const int32_t *positions) {
    optim::VarKind kind = var_kind(a.var_kind);
    if (!named_by_parts(a)) {
        thread_local std::string name;
        write_entry_name(name, a, positions);
        return data.add_column(name, kind, a.var_lower, a.var_upper);
    }
    constexpr char kNoMemory[] = "out of memory for the variables of the problem";
    optim::Problem &problem = data.problem();
    if (size_t(problem.columns()) >= kMaxColumns) fail_error(kTooManyColumns);
    if (a.column_family == SIZE_MAX) a.column_family = problem.add_column_family(a.name, a.sets.size());
    if (a.column_family == SIZE_MAX) fail_error(kNoMemory);
    for (size_t d = 0; d < a.sets.size(); ++d)
        if (!problem.family_has_text(a.column_family, d, positions[d]) &&
            !problem.set_family_text(a.column_family, d, positions[d], index_text(*a.sets[d], positions[d])))
            fail_error(kNoMemory);
    int32_t column = problem.add_family_column(a.column_family, positions, kind, a.var_lower, a.var_upper);
    if (column < 0) fail_error(kNoMemory);
    return column;
}

}  // namespace

Cell entry_variable(ModelData &data, ArrayObj &a, Cell &entry, const int32_t *positions) {
    if (entry.i > 0) return entry;
    if (a.var_kind < 0) fail_null("the variables of '" + a.name + "' are used before their declaration");
    int32_t column = add_entry_column(data, a, positions);
    entry = cell_int(column + 1);
    a.note_entry_column(&entry, column);
    return entry;
}

void add_linear(LinObj &acc, const LinObj *src, double scale) {
    if (!src) return;
    if (src == &acc) {
        // A copy first: appending to the vector being read would move it.
        LinObj copy;
        copy.terms = src->terms;
        copy.quadratic = src->quadratic;
        copy.constant = src->constant;
        return add_linear(acc, &copy, scale);
    }
    check_linear_terms(acc.terms.size() + src->terms.size());
    reserve_more(acc.terms, src->terms.size());
    for (const optim::Term &t : src->terms) acc.terms.push_back({t.column, t.coefficient * scale});
    if (!src->quadratic.empty()) add_quadratic(acc, *src, scale);
    acc.constant += src->constant * scale;
}

Cell linear_product(Heap &heap, Cell a, Cell b) {
    const LinObj *x = linear_of(a), *y = linear_of(b);
    bool x_vars = x && !x->terms.empty(), y_vars = y && !y->terms.empty();
    if (x_vars && y_vars) fail_error(kNonLinearProduct);
    auto *out = heap.make<LinObj>();
    double cx = x ? x->constant : 0, cy = y ? y->constant : 0;
    if (x_vars) add_linear(*out, x, cy);
    else if (y_vars) add_linear(*out, y, cx);
    else out->constant = cx * cy;
    return cell_ptr(out);
}

Cell linear_quotient(Heap &heap, Cell a, Cell b) {
    const LinObj *y = linear_of(b);
    if (y && !y->terms.empty()) fail_error("non-linear term: a division by an expression with decision variables");
    // A null divisor is the expression 0 and so ends in the division error below.
    double d = y ? y->constant : 0;
    if (d == 0.0) fail_math("division by zero");
    auto *out = heap.make<LinObj>();
    add_linear(*out, linear_of(a), 1.0 / d);
    return cell_ptr(out);
}

double linear_value(ModelData &data, Cell lin) {
    const LinObj *l = linear_of(lin);
    if (!l) return 0;
    double v = l->constant;
    const optim::Problem *p = data.stated_problem();
    if (p)
        for (const optim::Term &t : l->terms) v += t.coefficient * *p->column_value(t.column);
    if (p)
        for (const optim::QuadTerm &t : l->quadratic)
            v += t.coefficient * *p->column_value(t.first) * *p->column_value(t.second);
    return v;
}

void state_row(ModelData &data, const std::string &name, Cell &cell, double lower, double upper, Cell lin) {
    static const LinObj kEmpty;
    const LinObj *l = linear_of(lin) ? linear_of(lin) : &kEmpty;
    if (!l->quadratic.empty()) fail_error(kNonLinearProduct);
    optim::Problem &problem = data.problem();
    if (size_t(problem.rows()) >= kMaxRows && problem.find_row(name) < 0) fail_error(kTooManyRows);
    // lower <= terms + constant <= upper. An infinite side is no side and
    // stays one: moving it by an infinite constant (`x <= capacity` with
    // capacity infinite) would make it NaN, a side the model never wrote.
    auto moved = [&](double side) { return std::isinf(side) && !std::isnan(l->constant) ? side : side - l->constant; };
    int32_t row = data.problem().set_row(name, l->terms, moved(lower), moved(upper));
    if (row < 0) fail_error("the constraint '" + name + "' could not be stated (out of memory)");
    cell = cell_int(row + 1);
}

double variable_attribute(ModelData &data, Cell var, uint32_t which) {
    column_of(data, var);
    return entity_attribute(data, KVAL_BASE_DECISION, which, var);
}

void set_variable_bound(ModelData &data, Cell var, uint32_t which, double value) {
    // The problem clamps a binary column's bounds to [0, 1] again.
    int32_t c = column_of(data, var);
    optim::Problem &p = data.problem();
    if (which == kVarStart) {
        p.set_start(c, value);
        return;
    }
    bool upper = which == kVarUpper;
    p.set_bounds(c, upper ? p.column_lower(c) : value, upper ? value : p.column_upper(c));
}

double constraint_attribute(ModelData &data, Cell row, uint32_t which) {
    row_of(data, row);
    return entity_attribute(data, KVAL_BASE_CONSTRAINT, which, row);
}

void solve_problem(Run &run, Cell objective, bool maximise) {
    ModelData &data = run.data();
    static const LinObj kEmpty;
    const LinObj *l = linear_of(objective) ? linear_of(objective) : &kEmpty;
    // The log arrives line by line, perhaps from the solver's threads; a
    // stream that fails takes no more of it (the run goes on: the log is
    // no result of the model).
    std::mutex log_mu;
    bool log_failed = false;
    optim::LogSink sink = [&](std::string_view line) {
        std::lock_guard lock(log_mu);
        if (log_failed) return;
        try {
            Stream &out = run.default_stream(1);
            out.write(line);
            out.end_line();
        } catch (...) {
            log_failed = true;
        }
    };
    optim::Sense sense = maximise ? optim::Sense::Maximise : optim::Sense::Minimise;
    if (data.solver_settings().solve == 0) {
        // `problem.solve := false`: the problem gets its objective, ready to
        // be exported, and is not solved.
        data.problem().set_objective(sense, l->terms, l->quadratic, l->constant);
        return;
    }
    optim::SolveRefusal refusal = data.problem().solve(sense, l->terms, l->quadratic, l->constant,
                                                       data.solver_settings(), sink, run.interrupt_word());
    if (refusal != optim::SolveRefusal::None) fail_error(refusal_text(refusal, maximise));
    if (!data.problem().solver_error().empty()) fail_error("the solver failed: " + data.problem().solver_error());
    // A request that ended the solve ends the run too, as at a safe point:
    // the problem keeps what the solve found.
    if (run.interrupt() != kNone) fail(KVAL_RT_STOP, "");
}

Cell problem_attribute(ModelData &data, uint32_t which) {
    const optim::Problem *p = data.stated_problem();
    static const optim::SolveFacts kNoSolve;
    const optim::SolveFacts &f = p ? p->facts() : kNoSolve;
    auto count = [](int64_t n) { return cell_int(int32_t(std::min<int64_t>(n, INT32_MAX))); };
    switch (which) {
    case kProbStatus: return cell_int(p ? p->status_word() : optim::kStatusNone);
    case kProbObjval: return cell_real(p ? p->objective_value() : 0.0);
    case kProbBound: return cell_real(f.bound);
    case kProbGap: return cell_real(f.gap);
    case kProbNodes: return count(f.nodes);
    case kProbIterations: return count(f.iterations);
    case kProbSolveTime: return cell_real(f.seconds);
    case kProbRows: return cell_int(p ? p->rows() : 0);
    case kProbColumns: return cell_int(p ? p->columns() : 0);
    // A copy on the heap: the problem's own text goes with the next solve.
    case kProbIis: return cell_ptr(data.heap().string(p ? p->iis_text() : std::string()));
    default:  // a constant string: never on the heap
        return cell_ptr(optim::outcome_word(p ? p->outcome() : optim::Outcome::NoProblem));
    }
}

namespace {
constexpr uint32_t kThreadsSetting = 2;  // PROBSET's code of `threads`

// Setting `which` (PROBSET's codes): reals, an integer, booleans.
void store_setting(optim::Settings &s, uint32_t which, Cell value) {
    switch (which) {
    case 0: s.time_limit = value.r; break;
    case 1: s.mip_rel_gap = value.r; break;
    case kThreadsSetting: s.threads = value.i; break;
    case 3: s.presolve = value.i != 0; break;
    case 4: s.log = value.i != 0; break;
    case 5: s.solve = value.i != 0; break;
    case 6: s.outcome_handled = value.i != 0; break;
    case 7: s.warm_start = value.i != 0; break;
    default: s.node_limit = value.i; break;
    }
}

// Why `value` is refused as the threads setting `name` (empty: it is not):
// the solver starts as many workers as it is told, and a number the system
// cannot start ends the process.
std::string threads_refusal(const char *name, int64_t value) {
    if (optim::threads_usable(value)) return {};
    int cores = optim::usable_cores();
    return std::string(name) + " is " + std::to_string(value) + ": the solver takes 1 to " + std::to_string(cores) +
           " threads here (the cores this process may use)";
}
}  // namespace

void set_solver_setting(ModelData &data, uint32_t which, Cell value) {
    if (which == kThreadsSetting) {
        std::string why = threads_refusal("problem.threads", value.i);
        if (!why.empty()) fail_error(why);
    }
    store_setting(data.solver_settings(), which, value);
}

bool apply_solver_parameter(optim::Settings &settings, const ParamValue &v, std::string &why) {
    struct Setting {
        const char *name;
        int32_t base;
        uint32_t which;
    };
    static constexpr Setting kSettings[] = {
        {"solver.time_limit", KVAL_BASE_REAL, 0}, {"solver.mip_gap", KVAL_BASE_REAL, 1},
        {"solver.threads", KVAL_BASE_INTEGER, 2}, {"solver.presolve", KVAL_BASE_BOOLEAN, 3},
        {"solver.log", KVAL_BASE_BOOLEAN, 4},     {"solver.solve", KVAL_BASE_BOOLEAN, 5},
        {"solver.warm_start", KVAL_BASE_BOOLEAN, 7}, {"solver.node_limit", KVAL_BASE_INTEGER, 8},
    };
    for (const Setting &s : kSettings) {
        if (v.name != s.name) continue;
        ParamConverted out;
        if (!convert_param(v, s.base, out)) {
            why = v.name + " is " + (s.base == KVAL_BASE_REAL ? "a real" : s.base == KVAL_BASE_INTEGER ? "an integer" : "a boolean") +
                  ", not '" + v.text + "'";
            return false;
        }
        if (s.which == kThreadsSetting) {
            why = threads_refusal(s.name, out.i);
            if (!why.empty()) return false;
        }
        store_setting(settings, s.which, s.base == KVAL_BASE_REAL ? cell_real(out.r) : cell_int(out.i));
        return true;
    }
    why = "unknown solver setting '" + v.name + "' (solver.time_limit, solver.mip_gap, solver.threads, "
          "solver.presolve, solver.log, solver.solve, solver.warm_start, solver.node_limit)";
    return false;
}

}  // namespace kval::exec
