#include "optim/highs_facts.h"

#include <interfaces/highs_c_api.h>

#include <cmath>

namespace kval::optim {

namespace {

void read_solver_facts(void *h, int32_t model, bool mip, bool solution, double objective, double seconds,
                       SolveFacts &out) {
    bool optimal = model == kHighsModelStatusOptimal || model == kHighsModelStatusModelEmpty;
    out.seconds = seconds;
    HighsInt iterations = 0;
    if (Highs_getIntInfoValue(h, "simplex_iteration_count", &iterations) == kHighsStatusOk && iterations > 0)
        out.iterations = iterations;
    const double nan = std::nan("");
    out.bound = nan;
    out.gap = nan;
    if (mip) {
        int64_t nodes = 0;
        if (Highs_getInt64InfoValue(h, "mip_node_count", &nodes) == kHighsStatusOk && nodes > 0) out.nodes = nodes;
        double bound = nan;
        if (Highs_getDoubleInfoValue(h, "mip_dual_bound", &bound) == kHighsStatusOk) out.bound = bound;
    } else if (optimal) {
        out.bound = objective;  // an optimal LP solution proves its own value
    }
    if (!solution || std::isnan(out.bound)) return;
    if (optimal && !mip) {
        out.gap = 0;
        return;
    }
    // The relative gap as the solver reports it: the distance of the bound
    // to the best objective, relative to the objective's size.
    double distance = std::fabs(objective - out.bound);
    double size = std::fabs(objective);
    out.gap = distance == 0 ? 0 : size > 0 ? distance / size : INFINITY;
}

}  // namespace

void read_facts(void *h, int32_t model, bool mip, bool solution, double objective, double seconds,
                SolveFacts &out) noexcept {
    try {
        read_solver_facts(h, model, mip, solution, objective, seconds, out);
    } catch (...) {
        // The solver threw while asked for its figures: the solve's own stay.
    }
}

}  // namespace kval::optim
