#include "exec/exec_explain.h"

#include "exec/exec_data.h"
#include "exec/exec_problem.h"
#include "exec/exec_run.h"
#include "exec/exec_values.h"
#include "optim/invalid_value.h"

#include <cmath>
#include <optional>
#include <vector>

namespace kval::exec {

namespace {

using Where = optim::InvalidValue::Where;

// The index texts of a row or column name `entity(t1,...,tn)`.
std::vector<std::string> name_index_texts(const std::string &name) {
    std::vector<std::string> out;
    size_t open = name.find('(');
    if (open == std::string::npos || name.back() != ')') return out;
    std::string inner = name.substr(open + 1, name.size() - open - 2);
    size_t begin = 0;
    for (size_t comma; (comma = inner.find(',', begin)) != std::string::npos; begin = comma + 1)
        out.push_back(inner.substr(begin, comma - begin));
    out.push_back(inner.substr(begin));
    return out;
}

// A value of the same kind as the bad one: NaN for NaN, infinite for
// infinite (a factor may have turned its sign), and for a finite value
// beyond the solver's range that value itself.
bool same_kind(double candidate, double bad) {
    if (std::isnan(bad)) return std::isnan(candidate);
    return std::isinf(bad) ? std::isinf(candidate) : candidate == bad;
}

// What the solver takes instead of a finite value beyond its range.
std::string range_text(const optim::InvalidValue &v) {
    if (v.limit == 0) return "";
    std::string limit = format_real(v.limit);
    switch (v.where) {
    case Where::RowLower:
    case Where::ColumnLower: return ", beyond the solver's range (a lower bound must be below " + limit + ")";
    case Where::RowUpper:
    case Where::ColumnUpper: return ", beyond the solver's range (an upper bound must be above -" + limit + ")";
    default: return ", beyond the solver's range (its magnitude must be below " + limit + ")";
    }
}

// One real entry of the model's data whose value is of the bad kind.
struct Culprit {
    std::string text;  // `dist["seattle","chicago"]`
    double value = 0;
    bool indices_match = false;  // its index values are among the row's and column's
};

std::string entry_text(const ArrayObj &a, const int32_t *positions, std::vector<std::string> &index_texts) {
    std::string out = a.name + "[";
    index_texts.clear();
    for (size_t d = 0; d < a.sets.size(); ++d) {
        Cell v;
        a.sets[d]->at(positions[d], v);
        if (d) out += ",";
        // As the model writes the index: strings in double quotes.
        out += a.sets[d]->base == KVAL_BASE_STRING ? "\"" + std::string(str_of(v)) + "\""
                                                   : value_text(a.sets[d]->base, v);
        index_texts.push_back(index_text(*a.sets[d], positions[d]));
    }
    return out + "]";
}

bool all_among(const std::vector<std::string> &texts, const std::vector<std::string> &pool) {
    if (texts.empty()) return false;
    for (const std::string &t : texts) {
        bool found = false;
        for (const std::string &p : pool) found = found || p == t;
        if (!found) return false;
    }
    return true;
}

// The model's real entity or entry that the bad value most likely came
// from: the first one of the bad kind whose index values all appear in
// the names of the row and column concerned, else the first of the bad
// kind at all (entities in the order they are declared).
std::optional<Culprit> find_culprit(ModelData &data, double bad, const std::vector<std::string> &pool) {
    std::optional<Culprit> first;
    const Program &p = data.program();
    std::vector<int32_t> positions;
    std::vector<std::string> texts;
    for (size_t g = 0; g < data.global_count() && g < p.globals.size(); ++g) {
        const Global &global = p.globals[g];
        const TypeDesc &type = p.types[global.type];
        Cell cell = data.globals()[g];
        if (type.structure() != KVAL_STRUCT_ARRAY) {
            if (type.base() == KVAL_BASE_REAL && (type.structure() == KVAL_STRUCT_SCALAR ||
                                                  type.structure() == KVAL_STRUCT_CONST ||
                                                  type.structure() == KVAL_STRUCT_PARAM) &&
                same_kind(cell.r, bad) && !first)
                first = Culprit{global.name, cell.r, false};
            continue;
        }
        auto *a = static_cast<ArrayObj *>(cell.p);
        if (!a || a->base != KVAL_BASE_REAL) continue;
        positions.assign(a->sets.size(), 0);
        if (!a->first_entry(positions.data())) continue;
        do {
            Cell *v = a->entry(positions.data(), false);
            if (!v || !same_kind(v->r, bad)) continue;
            Culprit c{entry_text(*a, positions.data(), texts), v->r, all_among(texts, pool)};
            if (c.indices_match) return c;
            if (!first) first = std::move(c);
        } while (a->next_entry(positions.data()));
    }
    return first;
}

std::string invalid_value_text(ModelData &data, const optim::Problem &problem, const optim::InvalidValue &v) {
    std::string row = problem.row_name(v.row), column = problem.column_name(v.column);
    // Where the value stands, and what it is in the problem.
    std::string in, what;
    switch (v.where) {
    case Where::RowCoefficient: in = row, what = "the coefficient of " + column; break;
    case Where::RowLower: in = row, what = "the lower side"; break;
    case Where::RowUpper: in = row, what = "the upper side"; break;
    case Where::RowConstant: in = row, what = "the constant term"; break;
    case Where::ColumnLower: in = "the bounds of " + column, what = "the lower bound"; break;
    case Where::ColumnUpper: in = "the bounds of " + column, what = "the upper bound"; break;
    case Where::Objective: in = "the objective", what = "the coefficient of " + column; break;
    case Where::Constant: in = "the objective", what = "the constant"; break;
    }
    std::vector<std::string> pool = name_index_texts(row);
    for (std::string &t : name_index_texts(column)) pool.push_back(std::move(t));
    std::optional<Culprit> culprit = find_culprit(data, v.value, pool);
    if (culprit) return culprit->text + " is " + format_real(culprit->value) + " in " + in + range_text(v);
    return what + " is " + format_real(v.value) + " in " + in + range_text(v);
}

}  // namespace

void explain_solve(Run &run, const std::string &place) {
    const optim::Problem *problem = run.data().stated_problem();
    if (!problem || problem->status_word() == optim::kStatusNone) return;
    if (problem->outcome() == optim::Outcome::Doubtful) {
        // The problem has named the worst violation already.
        run.message(place + ": run-time warning: the solve is doubtful: " + problem->explanation());
        return;
    }
    if (!(problem->status_word() & optim::kMatrixInvalid)) return;
    optim::InvalidValue v;
    if (!problem->find_invalid_value(v)) return;
    std::string text = invalid_value_text(run.data(), *problem, v);
    run.data().problem().set_explanation(text);
    run.message(place + ": run-time warning: " + text + " (the problem was not solved)");
}

}  // namespace kval::exec
