// How many threads the solver may be given: the cores this process may run
// on. HiGHS starts that many workers for its pool without a check, and a
// number the system cannot start ends the process, so a setting outside 1
// to this number is refused before it reaches the solver.
#pragma once

namespace kval::optim {

// The cores in this process's affinity mask (at least 1).
int usable_cores() noexcept;

// Whether `threads` may be handed to the solver: 1 to usable_cores().
bool threads_usable(long long threads) noexcept;

}  // namespace kval::optim
