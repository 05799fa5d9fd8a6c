/*
 * Tracks one run at a time and carries stop and terminate requests from other threads to it. The
 * running flag, the runner's thread id and changes to the interrupt word are made under one mutex,
 * while a second mutex and a condition variable serve only the sleeping run.
 */
#include "runtime/run_control.h"

#include "kval.h"

#include <chrono>

namespace kval {

bool RunControl::begin_run() {
    std::lock_guard lock(mu_);
    if (running_.load()) return false;
    // Cleared before the run is announced, so it starts with no pending request.
    interrupt_.store(kNone);
    runner_ = std::this_thread::get_id();
    running_.store(true, std::memory_order_release);
    return true;
}

void RunControl::end_run() {
    std::lock_guard lock(mu_);
    running_.store(false, std::memory_order_release);
    runner_ = std::thread::id();
    interrupt_.store(kNone);
}

int RunControl::request(Interrupt what) {
    std::lock_guard lock(mu_);
    if (!running_.load()) return KVAL_ERR_STATE;
    int now = interrupt_.load();
    // Requests only grow stronger: kTerminate (2) replaces kStop (1), but a later kStop leaves
    // kTerminate in place.
    if (what > now) interrupt_.store(what);
    {
        // Taking the sleep lock orders the request before a sleeper's wait.
        std::lock_guard wake_lock(sleep_mu_);
    }
    wake_.notify_all();
    return KVAL_OK;
}

bool RunControl::runs_here() const {
    std::lock_guard lock(mu_);
    return running_.load() && runner_ == std::this_thread::get_id();
}

bool RunControl::sleep_ms(int32_t ms) {
    if (ms < 0) ms = 0;
    std::unique_lock lock(sleep_mu_);
    // The predicate is tested before waiting, so a request already pending ends the sleep at once,
    // and spurious wakeups do not.
    wake_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return interrupt() != kNone; });
    return interrupt() != kNone;
}

}  // namespace kval
