#include "optim/column_matrix.h"

#include "optim/solver_range.h"

#include <limits>

namespace kval::optim {

MatrixCheck build_column_matrix(const RowStore &rows, int32_t columns, ColumnMatrix &out) {
    // Counting pass: column c's count goes to start[c + 2], so that after
    // the prefix sums start[c + 1] is where column c begins, and the fill
    // pass, advancing start[c + 1] as its cursor, leaves start[c + 1] at the
    // column's end, which is where column c + 1 begins.
    // Both passes touch the columns of a wide problem in no order of
    // memory: the counts and slots of a term a few ahead are fetched while
    // one is placed.
    constexpr size_t kAhead = 8;
    out.start.assign(static_cast<size_t>(columns) + 2, 0);
    size_t nonzeros = 0;
    for (int32_t r = 0; r < rows.rows(); ++r) {
        auto cols = rows.columns_of(r);
        auto vals = rows.values_of(r);
        for (size_t k = 0; k < cols.size(); ++k) {
            if (k + kAhead < cols.size()) __builtin_prefetch(&out.start[static_cast<size_t>(cols[k + kAhead]) + 2]);
            if (!coefficient_in_range(vals[k])) return MatrixCheck::OutOfRange;
            if (vals[k] == 0) continue;
            ++out.start[static_cast<size_t>(cols[k]) + 2];
            ++nonzeros;
        }
    }
    if (nonzeros > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return MatrixCheck::TooLarge;
    for (size_t c = 2; c < out.start.size(); ++c) out.start[c] += out.start[c - 1];
    out.index.resize(nonzeros);
    out.value.resize(nonzeros);
    for (int32_t r = 0; r < rows.rows(); ++r) {
        auto cols = rows.columns_of(r);
        auto vals = rows.values_of(r);
        for (size_t k = 0; k < cols.size(); ++k) {
            if (k + 2 * kAhead < cols.size()) __builtin_prefetch(&out.start[static_cast<size_t>(cols[k + 2 * kAhead]) + 1]);
            if (k + kAhead < cols.size()) {
                size_t ahead = static_cast<size_t>(out.start[static_cast<size_t>(cols[k + kAhead]) + 1]);
                if (ahead < nonzeros) {
                    __builtin_prefetch(&out.index[ahead], 1);
                    __builtin_prefetch(&out.value[ahead], 1);
                }
            }
            if (vals[k] == 0) continue;
            int32_t at = out.start[static_cast<size_t>(cols[k]) + 1]++;
            out.index[static_cast<size_t>(at)] = r;
            out.value[static_cast<size_t>(at)] = vals[k];
        }
    }
    return MatrixCheck::Ok;
}

}  // namespace kval::optim
