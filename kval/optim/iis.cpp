#include "optim/iis.h"

#include "optim/isolated.h"

#include <interfaces/highs_c_api.h>

#include <cmath>
#include <cstring>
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

bool within_limit(double v) noexcept { return !std::isfinite(v) || std::fabs(v) <= kIisValueLimit; }

// Every finite coefficient, bound and side is within kIisValueLimit.
bool values_safe(const ProblemView &p) noexcept {
    for (int32_t c = 0; c < p.columns; ++c)
        if (!within_limit(p.column_lower[c]) || !within_limit(p.column_upper[c])) return false;
    const RowStore &rows = *p.rows;
    for (int32_t r = 0; r < rows.rows(); ++r) {
        if (!within_limit(rows.lower()[size_t(r)]) || !within_limit(rows.upper()[size_t(r)])) return false;
        for (double v : rows.values_of(r))
            if (!within_limit(v)) return false;
    }
    return true;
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

// The solver's search on the LP relaxation of the problem, with
// `strategy`; runs in a child process (find_iis).
Iis search(const ProblemView &problem, int threads, HighsInt strategy) {
    Iis out;
    out.search = IisSearch::Failed;
    // Feasibility alone counts: no integrality, no objective.
    ProblemView lp = problem;
    std::vector<VarKind> continuous(static_cast<size_t>(problem.columns), VarKind::Continuous);
    std::vector<double> zero(static_cast<size_t>(problem.columns), 0.0);
    lp.kinds = continuous.data();
    lp.cost = zero.data();
    lp.offset = 0;
    // The instance is not destroyed: the child ends right after, and
    // Highs_destroy would join the worker threads of the solver's
    // scheduler, which exist in the parent only (the child would hang).
    void *h = Highs_create();
    if (!h) return out;
    Highs_setBoolOptionValue(h, "output_flag", 0);
    Highs_setStringOptionValue(h, "presolve", "off");
    if (threads > 0) Highs_setIntOptionValue(h, "threads", threads);
    if (pass_problem(h, lp) != PassResult::Ok) return out;
    Highs_run(h);
    HighsInt model = Highs_getModelStatus(h);
    if (model != kHighsModelStatusInfeasible) {
        // Only the search of an LP found infeasible is asked for.
        if (model == kHighsModelStatusOptimal || model == kHighsModelStatusUnbounded)
            out.search = IisSearch::RelaxationFeasible;
        return out;
    }
    Highs_setIntOptionValue(h, "iis_strategy", strategy);
    const HighsInt columns = problem.columns, rows = problem.rows->rows();
    std::vector<HighsInt> column_index(size_t(columns) + 1), row_index(size_t(rows) + 1);
    std::vector<HighsInt> column_bound(size_t(columns) + 1), row_bound(size_t(rows) + 1);
    std::vector<HighsInt> column_status(size_t(columns) + 1), row_status(size_t(rows) + 1);
    HighsInt iis_columns = 0, iis_rows = 0;
    HighsInt status = Highs_getIis(h, &iis_columns, &iis_rows, column_index.data(), row_index.data(),
                                   column_bound.data(), row_bound.data(), column_status.data(), row_status.data());
    if (status == kHighsStatusError) return out;
    take_entries(true, iis_rows, rows, row_index, row_bound, out);
    take_entries(false, iis_columns, columns, column_index, column_bound, out);
    out.search = out.entries.empty() ? IisSearch::NoneFound : IisSearch::Found;
    return out;
}

// An Iis as bytes, and back (from the child process).
std::string encode(const Iis &iis) {
    std::string out(1, char(iis.search));
    for (const IisEntry &e : iis.entries) {
        out += char(e.row);
        out += char(e.side);
        out.append(reinterpret_cast<const char *>(&e.index), sizeof e.index);
    }
    return out;
}

bool decode(const std::string &bytes, int32_t columns, int32_t rows, Iis &out) {
    constexpr size_t kEntry = 2 + sizeof(int32_t);
    if (bytes.empty() || (bytes.size() - 1) % kEntry != 0 || uint8_t(bytes[0]) > uint8_t(IisSearch::Failed))
        return false;
    out.search = IisSearch(uint8_t(bytes[0]));
    for (size_t at = 1; at < bytes.size(); at += kEntry) {
        IisEntry e;
        e.row = bytes[at] != 0;
        e.side = IisSide(uint8_t(bytes[at + 1]));
        std::memcpy(&e.index, bytes.data() + at + 2, sizeof e.index);
        if (e.index < 0 || e.index >= (e.row ? rows : columns) || uint8_t(e.side) > uint8_t(IisSide::Both)) return false;
        out.entries.push_back(e);
    }
    return true;
}

// The line for the log: where the subset came from.
std::string note_of(const Iis &iis, HighsInt strategy, IsolatedResult run) {
    // (`strategy` is named in the note; the search's outcome says the rest.)
    const std::string how = "the solver's IIS search (Highs_getIis, iis_strategy " + std::to_string(strategy) +
                            ", on the problem without integrality)";
    const std::string count = std::to_string(iis.entries.size()) + " rows and bounds";
    switch (iis.search) {
    case IisSearch::Found: return "irreducible infeasible subset from " + how + ": " + count;
    case IisSearch::FoundNotReduced:
        return "infeasible subset from " + how + ", not reduced to an irreducible one (more than " +
               std::to_string(kIisReduceLimit) + " rows and columns): " + count;
    case IisSearch::NoneFound: return how + " found no infeasible subset";
    case IisSearch::RelaxationFeasible:
        return "no irreducible infeasible subset: the problem is feasible without its integrality";
    default: break;
    }
    if (run == IsolatedResult::Crashed) return how + " ended abnormally (in a process of its own): no subset";
    if (run == IsolatedResult::TimedOut) return how + " took longer than " + std::to_string(kIisSeconds) + " s: no subset";
    return how + " failed";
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
        if (!values_safe(problem)) {
            out.search = IisSearch::Unsafe;
            note = "no infeasible subset searched: a coefficient, bound or side is larger than 1e9 in size, "
                   "where the solver's search is not safe";
            return;
        }
        const int64_t size = int64_t(problem.columns) + problem.rows->rows();
        const HighsInt strategy = size <= kIisReduceLimit ? kHighsIisStrategyFromLpRowPriority : kElasticLpStrategy;
        std::string bytes;
        IsolatedResult run =
            run_isolated([&] { return encode(search(problem, threads, strategy)); }, kIisSeconds * 1000, bytes);
        if (run != IsolatedResult::Ok || !decode(bytes, problem.columns, problem.rows->rows(), out)) {
            out = Iis{};
            out.search = IisSearch::Failed;
        }
        if (out.search == IisSearch::Found && strategy == kElasticLpStrategy) out.search = IisSearch::FoundNotReduced;
        note = note_of(out, strategy, run);
    } catch (...) {
        out = Iis{};
        out.search = IisSearch::Failed;
    }
    if (out.search == IisSearch::Failed && note.empty()) note = "the solver's IIS search failed";
}

}  // namespace kval::optim
