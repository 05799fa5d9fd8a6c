// One solve of the problem by a fresh HiGHS instance: options from the
// settings, the interrupt word polled from the solver's interrupt
// callbacks, the solver's log split into lines for the log sink, the
// solver's result turned into the status word, the solution copied out.
#pragma once

#include "optim/highs_model.h"
#include "optim/iis.h"
#include "optim/problem.h"

#include <atomic>
#include <string>
#include <vector>

namespace kval::optim {

struct Solution {
    int status = 0;
    double objective = 0;
    SolveFacts facts;
    std::vector<double> column_value, column_dual, row_value, row_dual;
    // Of an infeasible solve: the rows and bounds in conflict, and where
    // they came from (a line for the log).
    Iis iis;
    std::string iis_note;
};

// Fills `out` (its vectors empty when the solve found no point, the duals
// zero when the solver has none, as for a MIP; the IIS searched for when
// the problem is infeasible and no stop was asked for).
void solve_with_highs(const ProblemView &problem, const Settings &settings, const LogSink &log_sink,
                      const std::atomic<int> *interrupt, Solution &out) noexcept;

}  // namespace kval::optim
