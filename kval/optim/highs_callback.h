// The solver's callback, registered through its C++ entry point. The C
// entry point copies the callback's data at every call, a buffer as long as
// the problem has columns: on a transportation LP of 10^6 columns its
// simplex interrupt callback, called every iteration, cost 0.7 s of a
// 1.5 s solve. Through the C++ entry point a call costs next to nothing,
// so the stop request can be read at every iteration.
#pragma once

#include <cstdint>

namespace kval::optim {

// One call of the solver: its type (kHighsCallback...), the log's text for
// a log callback (else empty), and for an interrupt callback the flag that
// stops the solve when set (else null).
using SolverCallback = void (*)(int type, const char *message, bool *stop, void *user);

// Replaces the instance's callback (which types are called is still chosen
// with Highs_startCallback); false when the solver refuses it.
bool set_solver_callback(void *highs, SolverCallback callback, void *user) noexcept;

}  // namespace kval::optim
