// The constraint matrix in the column-wise form the solver takes, built
// from the stored rows in one counting pass: count the terms of every
// column, turn the counts into starts, then drop every term into its
// column. Rows are visited in order, so each column's row indices ascend.
// Terms whose (merged) coefficient is exactly 0 are left out.
#pragma once

#include "optim/row_store.h"

#include <cstdint>
#include <vector>

namespace kval::optim {

struct ColumnMatrix {
    // start[c] is where column c begins; start has columns + 2 entries,
    // the last two being the number of nonzeros (the extra one serves the
    // fill pass as a cursor).
    std::vector<int32_t> start;
    std::vector<int32_t> index;
    std::vector<double> value;
    int32_t nonzeros() const noexcept { return start.empty() ? 0 : start[start.size() - 2]; }
};

enum class MatrixCheck { Ok, OutOfRange, TooLarge };

// Checks every coefficient (OutOfRange: NaN, infinite or beyond the
// solver's range, solver_range.h; TooLarge:
// more nonzeros than the solver's 32-bit indices hold) and, when they are
// fine, builds the matrix. May throw std::bad_alloc.
MatrixCheck build_column_matrix(const RowStore &rows, int32_t columns, ColumnMatrix &out);

}  // namespace kval::optim
