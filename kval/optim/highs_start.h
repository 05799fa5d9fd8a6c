// Where a solve starts: the model's starting values (`x.start`) and the
// last solve's solution or basis, handed to a solver instance that holds
// the problem, before it runs.
#pragma once

#include "optim/highs_model.h"

#include <cstdint>
#include <vector>

namespace kval::optim {

// The basis of an LP solved to optimality, in the solver's basis status
// codes: a status per column and per row of that solve (empty: none).
struct Basis {
    std::vector<int32_t> columns, rows;
};

// A MIP gets the starts (NaN: none), completed from the last solve's
// column values when `use_last`, as a solution candidate: complete or
// partial (the solver completes a partial one, and drops a start it finds
// infeasible). An LP gets the last basis when `use_last`, extended to the
// columns and rows added since (new columns at a finite bound, new rows
// basic); a quadratic objective starts from nothing. Nothing is refused: a
// start the solver does not take leaves the solve as it was.
void give_start(void *highs, const ProblemView &problem, const double *starts, const std::vector<double> &last_values,
                const Basis &last_basis, bool use_last) noexcept;

// The basis of an LP just solved to optimality (left empty when the
// solver has no valid basis).
void keep_basis(void *highs, const ProblemView &problem, Basis &out) noexcept;

}  // namespace kval::optim
