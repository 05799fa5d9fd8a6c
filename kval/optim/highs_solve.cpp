#include "optim/highs_solve.h"

#include "optim/highs_callback.h"
#include "optim/highs_facts.h"
#include "optim/number_text.h"
#include "optim/solver_range.h"
#include "optim/solver_threads.h"

#include <interfaces/highs_c_api.h>

#include <algorithm>
#include <climits>
#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>
#include <string>

namespace kval::optim {

namespace {

// What the solver's callback works with during one solve.
struct CallbackContext {
    const LogSink *log_sink = nullptr;
    const std::atomic<int> *interrupt = nullptr;
    std::string pending;  // the log's last line until its end arrives

    void log(std::string_view text) noexcept {
        try {
            pending.append(text);
            size_t begin = 0;
            for (size_t end; (end = pending.find('\n', begin)) != std::string::npos; begin = end + 1)
                (*log_sink)(std::string_view(pending).substr(begin, end - begin));
            pending.erase(0, begin);
        } catch (...) {
            // A sink that fails loses the line; the solve goes on.
            pending.clear();
        }
    }
    void flush() noexcept {
        if (pending.empty() || !log_sink) return;
        try {
            (*log_sink)(pending);
        } catch (...) {
        }
        pending.clear();
    }
};

// Called by the solver: at every simplex iteration, IPM iteration and
// point of the MIP search it checks its limits at, and for each piece of
// its log. The stop check is one relaxed load.
void on_callback(int type, const char *message, bool *stop, void *user) {
    auto *ctx = static_cast<CallbackContext *>(user);
    if (type == kHighsCallbackLogging) {
        if (ctx->log_sink && message) ctx->log(message);
        return;
    }
    if (stop && ctx->interrupt && ctx->interrupt->load(std::memory_order_relaxed) != 0) *stop = true;
}

// How a linear continuous problem's objective goes to the solver: scaled
// by 2^exponent (its user_objective_scale, 0 for none) so that the largest
// cost is at most kLargestUnscaledCost, as the solver's own warning
// suggests for larger ones, but no further than keeps the smallest nonzero
// cost at kSmallestScaledCost or more (below the solver's tolerances a
// cost is as good as 0 to it); `presolve` false when that does not reach
// (the costs span too far). Unscaled, this version's presolve and the
// checks after it fail assertions that end the process on such objectives
// (in random LPs with costs from 1 to 1e11, 1e15 or 1e18: its
// substitution's check of the cost left over, the KKT check of an optimal
// basis, the dual simplex's update), and without presolve its dual simplex
// gives up on many (a failed solve, never an end of the process); scaled,
// none of either was seen. A power of two scales exactly, and the solver
// gives the objective and duals back unscaled.
struct ObjectiveScaling {
    HighsInt exponent = 0;
    bool presolve = true;
};

ObjectiveScaling objective_scaling(const ProblemView &p) noexcept {
    if (p.has_integers() || (p.hessian && !p.hessian->empty())) return {};
    double largest = 0, smallest = INFINITY;
    for (int32_t c = 0; c < p.columns; ++c) {
        double cost = std::fabs(p.cost[c]);
        if (!cost_in_range(cost)) return {};  // refused when the problem is passed
        if (cost == 0) continue;
        largest = std::max(largest, cost);
        smallest = std::min(smallest, cost);
    }
    if (!(largest > kLargestUnscaledCost)) return {};
    double wanted = std::floor(std::log2(kLargestUnscaledCost / largest));
    double allowed = std::min(0.0, -std::floor(std::log2(smallest / kSmallestScaledCost)));
    return {HighsInt(std::max(wanted, allowed)), allowed <= wanted};
}

// Whether an integer variable lacks a finite bound on either side.
bool has_unbounded_integer(const ProblemView &p) noexcept {
    for (int32_t c = 0; c < p.columns; ++c)
        if (p.kinds[c] != VarKind::Continuous &&
            (p.column_lower[c] <= -kSolverInfinity || p.column_upper[c] >= kSolverInfinity))
            return true;
    return false;
}

bool set(double value) { return !std::isnan(value) && value >= 0; }

// HiGHS keeps one thread pool for the whole process, sized by the first
// solve, and refuses a later solve whose `threads` option differs from that
// size (resetting the pool while any instance runs is undefined). So the
// first solve of the process decides: its threads setting (or the solver's
// default) is used by every solve after it, and a different setting later
// is ignored with a note in the log.
int process_threads(int requested, bool &ignored) {
    static std::mutex mutex;
    static bool decided = false;
    static int threads = 0;  // 0: the solver's default
    std::lock_guard lock(mutex);
    if (!decided) {
        decided = true;
        threads = requested > 0 ? requested : 0;
    }
    ignored = requested > 0 && requested != threads;
    return threads;
}

// The threads setting every solver instance of this process takes.
int solver_threads(const Settings &s) {
    bool ignored = false;
    return process_threads(s.threads, ignored);
}

// The presolve option: continuous problems take the solver's own choice
// unless the model sets it; integer problems are solved without presolve
// whatever is asked, since this version's MIP presolve can return a worse
// point as optimal (maximise 1.5x + 2y, x integer in [0, 10], y in
// [0, 3.5], x + y <= 4 gives 7 at (0, 3.5), not 7.5 at (1, 3)).
// A linear continuous problem whose costs span too far to be scaled into
// the solver's reach is solved without presolve too (objective_scaling).
const char *presolve_option(const Settings &s, const ProblemView &p, const ObjectiveScaling &scaling,
                            CallbackContext &ctx) {
    if (p.has_integers()) {
        if (s.presolve == 1 && ctx.log_sink)
            ctx.log("presolve not applied: this solver version's presolve of problems with integer variables can "
                    "return a worse point as optimal\n");
        return "off";
    }
    if (s.presolve == 0) return "off";
    if (!scaling.presolve) {
        if (ctx.log_sink)
            ctx.log("presolve not applied: the objective's coefficients span too far to scale them to at most " +
                    number_text(kLargestUnscaledCost) + " and keep them at least " + number_text(kSmallestScaledCost) +
                    ", and this solver version's presolve can end the process on larger ones\n");
        return "off";
    }
    return s.presolve == 1 ? "on" : "choose";
}

void configure(void *h, const Settings &s, const ProblemView &p, CallbackContext &ctx) {
    const bool mip = p.has_integers();
    // The console output stays off always; with the log on (and somewhere
    // to go), the solver's output reaches the callback only.
    Highs_setBoolOptionValue(h, "log_to_console", 0);
    Highs_setBoolOptionValue(h, "output_flag", ctx.log_sink ? 1 : 0);
    if (set(s.time_limit)) Highs_setDoubleOptionValue(h, "time_limit", s.time_limit);
    if (set(s.mip_rel_gap)) Highs_setDoubleOptionValue(h, "mip_rel_gap", s.mip_rel_gap);
    const ObjectiveScaling scaling = objective_scaling(p);
    Highs_setStringOptionValue(h, "presolve", presolve_option(s, p, scaling, ctx));
    if (scaling.exponent != 0) {
        Highs_setIntOptionValue(h, "user_objective_scale", scaling.exponent);
        if (ctx.log_sink)
            ctx.log("objective scaled by 2^" + std::to_string(scaling.exponent) + " for the solver (its coefficients reach " +
                    "beyond " + number_text(kLargestUnscaledCost) + ", the largest this solver version solves " +
                    "reliably)\n");
    }
    // When presolve finds a problem "unbounded or infeasible", the solver
    // settles it by solving the original problem, and asserts (ending the
    // process) if a stop or the time limit ends that solve: the answer
    // comes back to us as it is, and we settle it (settle_unbounded_or_infeasible).
    Highs_setBoolOptionValue(h, "allow_unbounded_or_infeasible", 1);
    // A restart of this version's MIP search can fail an assertion of the
    // solver's and end the process (a four-item knapsack does): MIPs are
    // solved without restarts.
    if (mip) Highs_setBoolOptionValue(h, "mip_allow_restart", 0);
    // This version's feasibility jump heuristic leads its conflict analysis
    // to fail an assertion (ending the process) on small big-M models with
    // unbounded continuous variables (HighsDomain's explainBoundChange: in
    // 3,200 random ones, 5 of 8 batches of 400 ended so with it, none of 15
    // without it): MIPs are solved without it.
    if (mip) Highs_setBoolOptionValue(h, "mip_heuristic_run_feasibility_jump", 0);
    // Presolve inside this version's MIP search (past the root) can find a
    // subproblem "unbounded or infeasible" and fail an assertion settling
    // it (ending the process), on small MIPs with integer variables missing
    // a bound: for those, presolve is kept to the root (which costs others,
    // such as the facility-location benchmark, a third of their speed).
    if (mip && has_unbounded_integer(p)) Highs_setBoolOptionValue(h, "mip_root_presolve_only", 1);
    if (mip && s.node_limit >= 0)
        Highs_setIntOptionValue(h, "mip_max_nodes", HighsInt(std::min<int64_t>(s.node_limit, INT32_MAX)));
    bool ignored = false;
    int threads = process_threads(s.threads, ignored);
    if (threads > 0) Highs_setIntOptionValue(h, "threads", threads);
    if (ignored && ctx.log_sink)
        ctx.log("threads setting " + std::to_string(s.threads) + " not applied: the solver's thread pool of this "
                "process is already sized\n");
}

int primal_status(void *h) {
    HighsInt status = kHighsSolutionStatusNone;
    Highs_getIntInfoValue(h, "primal_solution_status", &status);
    return status;
}

// Runs the solver; when the process's thread pool was sized by someone
// else (another user of the solver in this process), runs again with the
// default thread setting, which takes any pool.
HighsInt run(void *h) {
    HighsInt status = Highs_run(h);
    HighsInt threads = 0;
    if (status == kHighsStatusError && Highs_getModelStatus(h) == kHighsModelStatusNotset &&
        Highs_getIntOptionValue(h, "threads", &threads) == kHighsStatusOk && threads != 0) {
        Highs_setIntOptionValue(h, "threads", 0);
        status = Highs_run(h);
    }
    return status;
}

// "Unbounded or infeasible" (from presolve, which found the dual
// infeasible): solved again with a zero objective, which is feasible
// exactly when the problem is (so then it was unbounded). That solve cannot
// be dual infeasible, so presolve keeps its speed there without reaching
// that answer again. Leaves the solver with the zero objective: its values
// are not the problem's.
HighsInt settle_unbounded_or_infeasible(void *h) {
    const HighsInt open = kHighsModelStatusUnboundedOrInfeasible;
    // Every column of the solver's, those pass_problem adds included.
    const HighsInt columns = Highs_getNumCol(h);
    std::vector<double> zero(static_cast<size_t>(columns), 0.0);
    if (columns > 0 && Highs_changeColsCostByRange(h, 0, columns - 1, zero.data()) == kHighsStatusError) return open;
    run(h);
    HighsInt feasibility = Highs_getModelStatus(h);
    if (feasibility == kHighsModelStatusOptimal) return kHighsModelStatusUnbounded;
    if (feasibility == kHighsModelStatusInfeasible) return kHighsModelStatusInfeasible;
    return feasibility;  // a limit or a stop ended it, or the solver gave up
}

// Bit 0 of the word says that the solve produced a result (for an
// optimal or not finished solve: that there are solution values).
int status_word(HighsInt model, bool feasible) {
    switch (model) {
    case kHighsModelStatusOptimal:
    case kHighsModelStatusModelEmpty: return kSolutionAvailable | kResultOptimal;
    case kHighsModelStatusInfeasible: return kSolutionAvailable | kResultInfeasible;
    case kHighsModelStatusUnbounded: return kSolutionAvailable | kResultUnbounded;
    case kHighsModelStatusInterrupt: return kStoppedByRequest | kResultNotFinished | (feasible ? kSolutionAvailable : 0);
    case kHighsModelStatusObjectiveBound:
    case kHighsModelStatusObjectiveTarget:
    case kHighsModelStatusTimeLimit:
    case kHighsModelStatusIterationLimit:
    case kHighsModelStatusSolutionLimit: return kResultNotFinished | (feasible ? kSolutionAvailable : 0);
    // Not settled, unknown (the solver gave up, as on badly scaled
    // numbers: no limit ended it), and load, model, presolve, solve and
    // postsolve errors.
    default: return kSolutionAvailable | kResultFailed;
    }
}

// Whether the solve left values to read: a point it found.
bool has_values(int status) {
    int result = status & kResultMask;
    return (status & kSolutionAvailable) && (result == kResultOptimal || result == kResultNotFinished);
}

// Whether the instance may serve the next solve: after a settled answer
// (and not one that the solve changes the problem to settle).
bool keep_instance(HighsInt model) {
    return model == kHighsModelStatusOptimal || model == kHighsModelStatusInfeasible ||
           model == kHighsModelStatusUnbounded || model == kHighsModelStatusModelEmpty;
}

bool stop_requested(const std::atomic<int> *interrupt) {
    return interrupt && interrupt->load(std::memory_order_relaxed) != 0;
}

// The subset of an infeasible problem, with a log line saying where it
// came from.
void explain_infeasible(const ProblemView &problem, int threads, const std::atomic<int> *interrupt,
                        CallbackContext &ctx, Solution &out) {
    if (stop_requested(interrupt)) return;
    find_iis(problem, threads, out.iis, out.iis_note);
    if (ctx.log_sink && !out.iis_note.empty()) ctx.log(out.iis_note + "\n");
}

void fetch_solution(void *h, const ProblemView &p, Solution &out) {
    size_t columns = static_cast<size_t>(p.columns), rows = static_cast<size_t>(p.rows->rows());
    // The solver may hold columns and a row more than the problem (pass_problem).
    size_t solver_columns = std::max(columns, static_cast<size_t>(std::max<HighsInt>(0, Highs_getNumCol(h))));
    size_t solver_rows = std::max(rows, static_cast<size_t>(std::max<HighsInt>(0, Highs_getNumRow(h))));
    out.column_value.resize(solver_columns);
    out.column_dual.resize(solver_columns);
    out.row_value.resize(solver_rows);
    out.row_dual.resize(solver_rows);
    Highs_getSolution(h, out.column_value.data(), out.column_dual.data(), out.row_value.data(),
                      out.row_dual.data());
    out.column_value.resize(columns);
    out.column_dual.resize(columns);
    out.row_value.resize(rows);
    out.row_dual.resize(rows);
    if (passes_free_rows_empty(p))
        for (int32_t r = 0; r < p.rows->rows(); ++r)
            if (is_free_row(p, r)) out.row_value[size_t(r)] = row_activity(p, r, out.column_value.data());
    HighsInt dual = kHighsSolutionStatusNone;
    Highs_getIntInfoValue(h, "dual_solution_status", &dual);
    out.duals = dual == kHighsSolutionStatusFeasible && !p.has_integers();
    if (!out.duals) {
        std::fill(out.column_dual.begin(), out.column_dual.end(), 0.0);
        std::fill(out.row_dual.begin(), out.row_dual.end(), 0.0);
    }
    // With no column the solver reports 0: the objective is its constant.
    out.objective = p.columns > 0 ? Highs_getObjectiveValue(h) : p.offset;
    // The point is checked to the tolerances the solver worked to.
    Highs_getDoubleOptionValue(h, "primal_feasibility_tolerance", &out.tolerances.primal);
    Highs_getDoubleOptionValue(h, "mip_feasibility_tolerance", &out.tolerances.integrality);
    Highs_getDoubleOptionValue(h, "dual_feasibility_tolerance", &out.tolerances.dual);
    Highs_getDoubleOptionValue(h, "optimality_tolerance", &out.tolerances.gap);
}

// A solve the solver ended by throwing: failed, with the solver's text.
void fail_solve(Solution &out, const char *what) noexcept {
    out = Solution{};
    out.status = kSolutionAvailable | kResultFailed;
    try {
        out.error = what && *what ? what : "an unknown error";
    } catch (...) {
    }
}

}  // namespace

void solve_with_highs(const ProblemView &problem, const Settings &settings, const double *starts,
                      const Solution &last, const LogSink &log_sink, const std::atomic<int> *interrupt,
                      Solution &out, HighsSession *session) noexcept {
    out = Solution{};
    out.status = kSolutionAvailable | kResultFailed;
    HighsSession own;
    HighsSession &instance = session ? *session : own;
    try {
        // The solver starts as many workers as it is told without a check.
        if (settings.threads > 0 && !threads_usable(settings.threads)) {
            fail_solve(out, ("threads setting " + std::to_string(settings.threads) + " is outside 1 to " +
                             std::to_string(usable_cores()) + ", the cores this process may use")
                                .c_str());
            return;
        }
        void *h = instance.open(settings.warm_start == 1);
        if (!h) return;
        CallbackContext ctx;
        ctx.log_sink = settings.log == 1 && log_sink ? &log_sink : nullptr;
        ctx.interrupt = interrupt;
        configure(h, settings, problem, ctx);
        switch (instance.pass(problem)) {
        case PassResult::Ok: break;
        case PassResult::Invalid: out.status = kSolutionAvailable | kResultFailed | kMatrixInvalid; ctx.flush(); return;
        case PassResult::Infeasible:
            out.status = kSolutionAvailable | kResultInfeasible;
            explain_infeasible(problem, solver_threads(settings), interrupt, ctx, out);
            ctx.flush();
            return;
        case PassResult::Refused: ctx.flush(); return;
        }
        static const std::vector<double> kNoValues;
        // An LP whose changes were passed to the instance goes on from the
        // solver's own basis.
        give_start(h, problem, starts, last.mip ? last.column_value : kNoValues, last.basis,
                   settings.warm_start == 1 && !(instance.passed_changes() && !problem.has_integers()));
        set_solver_callback(h, on_callback, &ctx);
        if (ctx.log_sink) Highs_startCallback(h, kHighsCallbackLogging);
        if (interrupt) {
            Highs_startCallback(h, kHighsCallbackSimplexInterrupt);
            Highs_startCallback(h, kHighsCallbackIpmInterrupt);
            Highs_startCallback(h, kHighsCallbackMipInterrupt);
        }
        auto started = std::chrono::steady_clock::now();
        run(h);
        HighsInt model = Highs_getModelStatus(h);
        // An instance that solved a scaled objective is not built on: what
        // it holds between solves under its scaling is not documented.
        bool keep = keep_instance(model) && objective_scaling(problem).exponent == 0;
        bool settled = model == kHighsModelStatusUnboundedOrInfeasible;
        if (settled) model = settle_unbounded_or_infeasible(h);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        bool feasible = !settled && primal_status(h) == kHighsSolutionStatusFeasible;
        out.status = status_word(model, feasible);
        out.mip = problem.has_integers();
        if (has_values(out.status)) fetch_solution(h, problem, out);
        read_facts(h, model, problem.has_integers(), has_values(out.status), out.objective, seconds, out.facts);
        if ((out.status & kResultMask) == kResultInfeasible) {
            explain_infeasible(problem, solver_threads(settings), interrupt, ctx, out);
        }
        ctx.flush();
        // Only an LP has a basis to start the next solve from and ranges.
        bool lp = !problem.has_integers() && (!problem.hessian || problem.hessian->empty());
        if (model == kHighsModelStatusOptimal && lp) {
            keep_basis(h, problem, out.basis);
            out.ranging = std::make_unique<Ranging>(instance.handle(), problem.columns, problem.rows->rows());
        }
        instance.close(keep);
    } catch (const std::exception &e) {
        instance.release();
        fail_solve(out, e.what());
    } catch (...) {
        instance.release();
        fail_solve(out, "an unknown error");
    }
}

}  // namespace kval::optim
