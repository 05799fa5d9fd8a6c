#include "optim/solver_threads.h"

#include <sched.h>
#include <unistd.h>

namespace kval::optim {

int usable_cores() noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

bool threads_usable(long long threads) noexcept { return threads >= 1 && threads <= usable_cores(); }

}  // namespace kval::optim
