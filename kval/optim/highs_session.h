// The solver instance a problem keeps across its solves (for one model
// run: the run releases it at its end). The first solve passes the whole
// problem; a later one passes only what changed since the last (bounds
// and costs, the objective's sense and constant, columns added, rows
// added, restated or dropped), so that the solver goes on from its own
// last state: an LP from its last basis and factorisation, a MIP without
// building its model again (given the last solution as its start, as on
// a new instance). What cannot be passed as changes, or would
// cost more than passing the problem again, is passed whole: a quadratic
// objective, a change between LP and MIP, many restated rows or matrix
// entries that appear or vanish, and any call the solver refuses. The
// instance is given up after a solve that did not end settled (a stop, a
// limit, a failure, an answer settled by changing the problem): what the
// solver holds then is not known well enough to build on.
#pragma once

#include "optim/highs_model.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kval::optim {

class HighsSession {
public:
    // The instance of the next solve with the solver's default options but
    // no output (console and log off), its clocks at zero (the solver
    // measures the time limit over all its runs): the instance kept from
    // the last solve when `reuse`, else a new one. Null when none can be
    // made.
    void *open(bool reuse) noexcept;
    // Hands `problem` to the instance open() gave (PassResult as
    // pass_problem's; on Invalid and Infeasible the instance is left as it
    // was).
    PassResult pass(const ProblemView &problem) noexcept;
    // Whether the last pass changed the problem the instance held in place
    // (true) or passed it whole.
    bool passed_changes() const noexcept { return passed_changes_; }
    // Ends a solve: the instance's callbacks stopped (their context ends
    // with the solve), and the instance kept for the next solve when
    // `keep`, else given up.
    void close(bool keep) noexcept;
    // The instance, shared with the ranging of the last solve (which keeps
    // it until the ranges are read, as after a solve of its own).
    std::shared_ptr<HighsHandle> handle() const noexcept { return highs_; }
    // Gives the instance up (the next solve makes a new one).
    void release() noexcept;

    // What the problem changes between solves that pass() cannot see by
    // comparing: a column's bounds set, a row restated (a new column or row
    // need no note). Too many notes make the next pass a whole one.
    void note_bounds(int32_t column) noexcept;
    void note_restated(int32_t row) noexcept;

private:
    struct EntryChange {
        int32_t row, column;
        double value;
    };
    // Passes the changes; false when they cannot be passed as such (the
    // problem must then be passed whole; `invalid`: a new coefficient is
    // not finite, nothing passed). May throw std::bad_alloc.
    bool pass_changes(const ProblemView &problem, bool &invalid);
    bool coefficients_in_range(const ProblemView &problem) const noexcept;
    bool plan_rows(const ProblemView &problem, const std::vector<int32_t> &restated, std::vector<EntryChange> &out,
                   size_t &moves);
    bool pass_columns(const ProblemView &problem);
    bool add_rows(const ProblemView &problem);
    void record(const ProblemView &problem);
    void forget() noexcept;

    std::shared_ptr<HighsHandle> highs_;
    // What the instance holds, as of the last pass (valid while holds_).
    bool holds_ = false;
    bool passed_changes_ = false;
    bool mip_ = false;
    int32_t columns_ = 0, rows_ = 0;
    Sense sense_ = Sense::Minimise;
    double offset_ = 0;
    std::vector<double> cost_;
    // Columns and rows of the instance changed since the last pass, in the
    // order noted (repeats possible); `overflow_`: more than are worth
    // passing one by one.
    std::vector<int32_t> bound_notes_, row_notes_;
    bool overflow_ = false;
    // The last whole pass held free rows as empty ones.
    bool free_rows_ = false;
};

}  // namespace kval::optim
