#include "optim/highs_model.h"

#include "optim/column_matrix.h"

#include <Highs.h>
#include <interfaces/highs_c_api.h>

#include <cmath>
#include <type_traits>
#include <utility>

namespace kval::optim {

static_assert(std::is_same_v<HighsInt, int32_t>, "the matrix is built with 32-bit indices");

HighsHandle::HighsHandle() noexcept : highs_(Highs_create()) {}
HighsHandle::~HighsHandle() {
    if (highs_) Highs_destroy(highs_);
}

bool ProblemView::has_integers() const noexcept {
    for (int32_t c = 0; c < columns; ++c)
        if (kinds[c] != VarKind::Continuous) return true;
    return false;
}

namespace {

// A bound pair the solver can take: no NaN, and neither side shutting out
// every finite value (the solver's presolve asserts on such columns).
bool bounds_usable(double lower, double upper) noexcept {
    return !std::isnan(lower) && !std::isnan(upper) && lower != INFINITY && upper != -INFINITY;
}

bool values_usable(const ProblemView &p) noexcept {
    if (!std::isfinite(p.offset)) return false;
    for (int32_t c = 0; c < p.columns; ++c)
        if (!bounds_usable(p.column_lower[c], p.column_upper[c]) || !std::isfinite(p.cost[c])) return false;
    const auto &lower = p.rows->lower();
    const auto &upper = p.rows->upper();
    for (size_t r = 0; r < lower.size(); ++r)
        if (!bounds_usable(lower[r], upper[r])) return false;
    return true;
}

}  // namespace

PassResult pass_problem(void *highs, const ProblemView &p) noexcept {
    if (!values_usable(p)) return PassResult::Invalid;
    try {
        // The problem goes to the solver as one HighsLp moved in: the
        // matrix is built in its own arrays, and the column and row data
        // are copied once (the solver's pointer interface would copy the
        // matrix again).
        HighsLp lp;
        ColumnMatrix matrix;
        switch (build_column_matrix(*p.rows, p.columns, matrix)) {
        case MatrixCheck::Ok: break;
        case MatrixCheck::NotFinite: return PassResult::Invalid;
        case MatrixCheck::TooLarge: return PassResult::Refused;
        }
        size_t columns = static_cast<size_t>(p.columns);
        lp.num_col_ = p.columns;
        lp.num_row_ = p.rows->rows();
        lp.col_cost_.assign(p.cost, p.cost + columns);
        lp.col_lower_.assign(p.column_lower, p.column_lower + columns);
        lp.col_upper_.assign(p.column_upper, p.column_upper + columns);
        lp.row_lower_ = p.rows->lower();
        lp.row_upper_ = p.rows->upper();
        lp.sense_ = p.sense == Sense::Maximise ? ObjSense::kMaximize : ObjSense::kMinimize;
        lp.offset_ = p.offset;
        lp.a_matrix_.format_ = MatrixFormat::kColwise;
        lp.a_matrix_.num_col_ = lp.num_col_;
        lp.a_matrix_.num_row_ = lp.num_row_;
        lp.a_matrix_.start_ = std::move(matrix.start);
        lp.a_matrix_.index_ = std::move(matrix.index);
        lp.a_matrix_.value_ = std::move(matrix.value);
        if (p.has_integers()) {
            lp.integrality_.resize(columns);
            for (size_t c = 0; c < columns; ++c)
                lp.integrality_[c] = p.kinds[c] == VarKind::Continuous ? HighsVarType::kContinuous
                                                                       : HighsVarType::kInteger;
        }
        // The C interface's handle is the Highs instance itself (Highs_create
        // returns "a pointer to the Highs instance").
        HighsStatus status = static_cast<Highs *>(highs)->passModel(std::move(lp));
        return status == HighsStatus::kError ? PassResult::Refused : PassResult::Ok;
    } catch (...) {
        return PassResult::Refused;
    }
}

}  // namespace kval::optim
