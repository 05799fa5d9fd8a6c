// Cost and bound ranging of an LP solved to optimality. The solver
// instance of the solve (shared with the problem's session, which does not
// change it before the ranges of this solve are dropped) is kept until the
// ranges are first asked for; they are then computed once, and the
// instance is given back.
#pragma once

#include "optim/highs_model.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kval::optim {

class Ranging {
public:
    // `highs` has just solved an LP of `columns` columns and `rows` rows to
    // optimality; its callbacks are stopped here (their context ends with
    // the solve).
    Ranging(std::shared_ptr<HighsHandle> highs, int32_t columns, int32_t rows) noexcept;

    // NaN for an index outside the solve's columns or rows, or when the
    // solver computes no ranges.
    double cost(int32_t column, bool upper) const noexcept;
    double row_bound(int32_t row, bool upper) const noexcept;

private:
    void compute() const noexcept;

    mutable std::mutex mutex_;
    mutable std::shared_ptr<HighsHandle> highs_;
    int32_t columns_, rows_;
    mutable bool computed_ = false;
    mutable std::vector<double> cost_lo_, cost_hi_, row_lo_, row_hi_;
};

}  // namespace kval::optim
