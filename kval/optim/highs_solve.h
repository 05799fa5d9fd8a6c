// One solve of the problem by a HiGHS instance (the one the problem keeps
// between its solves, highs_session.h, or a new one): options from the
// settings, the interrupt word polled from the solver's interrupt
// callbacks, the solver's log split into lines for the log sink, the
// solver's result turned into the status word, the solution copied out.
#pragma once

#include "optim/highs_model.h"
#include "optim/highs_ranging.h"
#include "optim/highs_session.h"
#include "optim/highs_start.h"
#include "optim/iis.h"
#include "optim/problem.h"
#include "optim/solution_check.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace kval::optim {

struct Solution {
    int status = 0;
    double objective = 0;
    SolveFacts facts;
    std::vector<double> column_value, column_dual, row_value, row_dual;
    bool mip = false;  // the solve was of a MIP
    bool duals = false;  // column_dual and row_dual are the solver's feasible duals (not zeroed)
    CheckTolerances tolerances;  // the solver's, as its options stood for the solve (the point's check)
    // An LP solved to optimality: its basis (the next solve's start) and
    // its ranging.
    Basis basis;
    std::unique_ptr<Ranging> ranging;
    // Of an infeasible solve: the rows and bounds in conflict, and where
    // they came from (a line for the log).
    Iis iis;
    std::string iis_note;
    // Of a solve the solver ended with an exception: its text (the status
    // word is then failed).
    std::string error;
};

// Fills `out` (its vectors empty when the solve found no point, the duals
// zero when the solver has none, as for a MIP; the IIS searched for when
// the problem is infeasible and no stop was asked for). The solve starts
// from `starts` (a value per column, NaN: none) and, with the warm-start
// setting, from `last`, the previous solve (give_start): a MIP from the
// last MIP's solution (an LP's would be fractional, a start the solver
// spends time repairing), an LP from the last LP's basis; `out` is not
// `last`. With a `session`, the solve runs on its instance, which is
// handed only the changes since the last solve when the warm-start setting
// is on (an LP then goes on from the solver's own last basis); without
// one, on an instance of its own.
void solve_with_highs(const ProblemView &problem, const Settings &settings, const double *starts,
                      const Solution &last, const LogSink &log_sink, const std::atomic<int> *interrupt,
                      Solution &out, HighsSession *session = nullptr) noexcept;

}  // namespace kval::optim
