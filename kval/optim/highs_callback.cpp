#include "optim/highs_callback.h"

#include <Highs.h>

namespace kval::optim {

bool set_solver_callback(void *highs, SolverCallback callback, void *user) noexcept {
    try {
        auto forward = [callback](int type, const std::string &message, const HighsCallbackOutput *,
                                  HighsCallbackInput *in, void *data) {
            callback(type, message.c_str(), in ? &in->user_interrupt : nullptr, data);
        };
        return static_cast<Highs *>(highs)->setCallback(forward, user) != HighsStatus::kError;
    } catch (...) {
        return false;
    }
}

}  // namespace kval::optim
