#include "optim/highs_ranging.h"

#include <interfaces/highs_c_api.h>

#include <cmath>

namespace kval::optim {

Ranging::Ranging(std::shared_ptr<HighsHandle> highs, int32_t columns, int32_t rows) noexcept
    : highs_(std::move(highs)), columns_(columns), rows_(rows) {
    if (!highs_ || !*highs_) return;
    void *h = highs_->get();
    try {
        for (HighsInt type : {kHighsCallbackLogging, kHighsCallbackSimplexInterrupt, kHighsCallbackIpmInterrupt,
                              kHighsCallbackMipInterrupt})
            Highs_stopCallback(h, type);
        Highs_setBoolOptionValue(h, "output_flag", 0);
    } catch (...) {
        highs_.reset();  // no ranging rather than one computed with the solve's callbacks on
    }
}

void Ranging::compute() const noexcept {
    computed_ = true;
    std::shared_ptr<HighsHandle> highs = std::move(highs_);  // given back on return
    if (!highs || !*highs) return;
    try {
        // The solver may hold a column more than the problem (pass_problem).
        HighsInt solver_columns = Highs_getNumCol(highs->get()), solver_rows = Highs_getNumRow(highs->get());
        if (solver_columns < columns_ || solver_rows != rows_) return;
        size_t columns = static_cast<size_t>(solver_columns), rows = static_cast<size_t>(rows_);
        std::vector<double> clo(columns), chi(columns), rlo(rows), rhi(rows);
        HighsInt status = Highs_getRanging(highs->get(), chi.data(), nullptr, nullptr, nullptr, clo.data(), nullptr,
                                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, rhi.data(), nullptr, nullptr, nullptr, rlo.data(),
                                           nullptr, nullptr, nullptr);
        if (status == kHighsStatusError) return;
        clo.resize(size_t(columns_));
        chi.resize(size_t(columns_));
        cost_lo_ = std::move(clo);
        cost_hi_ = std::move(chi);
        row_lo_ = std::move(rlo);
        row_hi_ = std::move(rhi);
    } catch (...) {
        cost_lo_.clear();
        cost_hi_.clear();
        row_lo_.clear();
        row_hi_.clear();
    }
}

namespace {
double at(const std::vector<double> &values, int32_t i) noexcept {
    return i >= 0 && size_t(i) < values.size() ? values[size_t(i)] : std::nan("");
}
}  // namespace

double Ranging::cost(int32_t column, bool upper) const noexcept {
    std::lock_guard lock(mutex_);
    if (!computed_) compute();
    return at(upper ? cost_hi_ : cost_lo_, column);
}

double Ranging::row_bound(int32_t row, bool upper) const noexcept {
    std::lock_guard lock(mutex_);
    if (!computed_) compute();
    return at(upper ? row_hi_ : row_lo_, row);
}

}  // namespace kval::optim
