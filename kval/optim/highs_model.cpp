#include "optim/highs_model.h"

#include "optim/column_matrix.h"

#include <interfaces/highs_c_api.h>

#include <cmath>
#include <type_traits>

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
        ColumnMatrix matrix;
        switch (build_column_matrix(*p.rows, p.columns, matrix)) {
        case MatrixCheck::Ok: break;
        case MatrixCheck::NotFinite: return PassResult::Invalid;
        case MatrixCheck::TooLarge: return PassResult::Refused;
        }
        std::vector<HighsInt> integrality;
        if (p.has_integers()) {
            integrality.resize(static_cast<size_t>(p.columns));
            for (int32_t c = 0; c < p.columns; ++c)
                integrality[static_cast<size_t>(c)] =
                    p.kinds[c] == VarKind::Continuous ? kHighsVarTypeContinuous : kHighsVarTypeInteger;
        }
        HighsInt sense = p.sense == Sense::Maximise ? kHighsObjSenseMaximize : kHighsObjSenseMinimize;
        HighsInt status = Highs_passModel(
            highs, p.columns, p.rows->rows(), matrix.nonzeros(), 0, kHighsMatrixFormatColwise, 0, sense, p.offset,
            p.cost, p.column_lower, p.column_upper, p.rows->lower().data(), p.rows->upper().data(),
            matrix.start.data(), matrix.index.data(), matrix.value.data(), nullptr, nullptr, nullptr,
            integrality.empty() ? nullptr : integrality.data());
        return status == kHighsStatusError ? PassResult::Refused : PassResult::Ok;
    } catch (...) {
        return PassResult::Refused;
    }
}

}  // namespace kval::optim
