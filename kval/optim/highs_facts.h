// The facts of a finished HiGHS run: bound, gap, nodes, iterations, time
// (its outcome is read off the status word: outcome_of_status).
#pragma once

#include "optim/problem.h"

#include <cstdint>

namespace kval::optim {

// Reads the solver's information after a run of `seconds` whose final
// model status is `highs_model_status`; `mip` says whether the problem has
// integer columns, `objective` is the objective value when a solution is
// available.
void read_facts(void *highs, int32_t highs_model_status, bool mip, bool solution, double objective, double seconds,
                SolveFacts &out) noexcept;

}  // namespace kval::optim
