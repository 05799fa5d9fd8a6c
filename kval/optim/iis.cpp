#include "optim/iis.h"

#include <interfaces/highs_c_api.h>

#include <string>

namespace kval::optim {

namespace {

// The strategy of the elastic LP alone (a bit the C interface does not name).
constexpr HighsInt kElasticLpStrategy = 2;

// A column whose bounds no value (no integer, for an integer column) meets.
bool column_crossed(const ProblemView &p, int32_t c) noexcept {
    double lower = p.column_lower[c], upper = p.column_upper[c];
    if (p.kinds[c] != VarKind::Continuous) lower = integer_lower(lower), upper = integer_upper(upper);
    return lower > upper;
}

// A subset of one entry: the first column or row whose bounds cross.
bool find_crossed(const ProblemView &p, Iis &out) {
    for (int32_t c = 0; c < p.columns; ++c)
        if (column_crossed(p, c)) {
            out.entries.push_back({false, c, IisSide::Both});
            return true;
        }
    const auto &lower = p.rows->lower();
    const auto &upper = p.rows->upper();
    for (size_t r = 0; r < lower.size(); ++r)
        if (lower[r] > upper[r]) {
            out.entries.push_back({true, static_cast<int32_t>(r), IisSide::Both});
            return true;
        }
    return false;
}

bool side_of(HighsInt bound, IisSide &side) noexcept {
    switch (bound) {
    case kHighsIisBoundLower: side = IisSide::Lower; return true;
    case kHighsIisBoundUpper: side = IisSide::Upper; return true;
    case kHighsIisBoundBoxed: side = IisSide::Both; return true;
    default: return false;  // free: the entry's bounds take no part
    }
}

// Reads the solver's subset, keeping only entries with a bound or side in
// it and indices inside the problem.
void take_entries(bool row, HighsInt count, HighsInt limit, const std::vector<HighsInt> &index,
                  const std::vector<HighsInt> &bound, Iis &out) {
    for (HighsInt i = 0; i < count && i < limit; ++i) {
        IisSide side;
        if (index[size_t(i)] < 0 || index[size_t(i)] >= limit || !side_of(bound[size_t(i)], side)) continue;
        out.entries.push_back({row, index[size_t(i)], side});
    }
}

// The solver's search on the LP relaxation of the problem.
void search(const ProblemView &problem, int threads, Iis &out, std::string &note) {
    ProblemView lp = problem;
    std::vector<VarKind> continuous(static_cast<size_t>(problem.columns), VarKind::Continuous);
    lp.kinds = continuous.data();
    HighsHandle highs;
    if (!highs) return;
    void *h = highs.get();
    Highs_setBoolOptionValue(h, "output_flag", 0);
    Highs_setStringOptionValue(h, "presolve", "off");
    if (threads > 0) Highs_setIntOptionValue(h, "threads", threads);
    if (pass_problem(h, lp) != PassResult::Ok) return;
    Highs_run(h);
    HighsInt model = Highs_getModelStatus(h);
    if (model != kHighsModelStatusInfeasible) {
        // Only the search of an LP found infeasible is safe to ask for.
        if (model == kHighsModelStatusOptimal || model == kHighsModelStatusUnbounded) {
            out.search = IisSearch::RelaxationFeasible;
            note = "no irreducible infeasible subset: the problem is feasible without its integrality";
        }
        return;
    }
    const HighsInt columns = problem.columns, rows = problem.rows->rows();
    const bool reduce = int64_t(columns) + rows <= kIisReduceLimit;
    const HighsInt strategy = reduce ? kHighsIisStrategyFromLpRowPriority : kElasticLpStrategy;
    Highs_setIntOptionValue(h, "iis_strategy", strategy);
    std::vector<HighsInt> column_index(size_t(columns) + 1), row_index(size_t(rows) + 1);
    std::vector<HighsInt> column_bound(size_t(columns) + 1), row_bound(size_t(rows) + 1);
    std::vector<HighsInt> column_status(size_t(columns) + 1), row_status(size_t(rows) + 1);
    HighsInt iis_columns = 0, iis_rows = 0;
    HighsInt status = Highs_getIis(h, &iis_columns, &iis_rows, column_index.data(), row_index.data(),
                                   column_bound.data(), row_bound.data(), column_status.data(), row_status.data());
    if (status == kHighsStatusError) return;
    take_entries(true, iis_rows, rows, row_index, row_bound, out);
    take_entries(false, iis_columns, columns, column_index, column_bound, out);
    const std::string how = "the solver's IIS search (Highs_getIis, iis_strategy " + std::to_string(strategy) +
                            ", on the problem without integrality)";
    if (out.entries.empty()) {
        out.search = IisSearch::NoneFound;
        note = how + " found no infeasible subset";
    } else if (reduce) {
        out.search = IisSearch::Found;
        note = "irreducible infeasible subset from " + how + ": " + std::to_string(out.entries.size()) +
               " rows and bounds";
    } else {
        out.search = IisSearch::FoundNotReduced;
        note = "infeasible subset from " + how + ", not reduced to an irreducible one (more than " +
               std::to_string(kIisReduceLimit) + " rows and columns): " + std::to_string(out.entries.size()) +
               " rows and bounds";
    }
}

}  // namespace

void find_iis(const ProblemView &problem, int threads, Iis &out, std::string &note) noexcept {
    out = Iis{};
    note.clear();
    out.search = IisSearch::Failed;
    try {
        if (find_crossed(problem, out)) {
            out.search = IisSearch::Found;
            note = "irreducible infeasible subset: bounds that cross (the solver was not called)";
            return;
        }
        if (int64_t(problem.columns) + problem.rows->rows() > kIisSearchLimit) {
            out.search = IisSearch::TooLarge;
            note = "no infeasible subset searched: more than " + std::to_string(kIisSearchLimit) +
                   " rows and columns";
            return;
        }
        search(problem, threads, out, note);
    } catch (...) {
        out = Iis{};
        out.search = IisSearch::Failed;
    }
    if (out.search == IisSearch::Failed && note.empty()) note = "the solver's IIS search failed";
}

}  // namespace kval::optim
