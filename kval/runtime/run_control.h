// The run state of one model: whether it runs and on which thread, and the
// interrupt word through which other threads ask the run to stop or to
// terminate. The C functions change it; the interpreter reads the word at
// its safe points and sleeps on it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace kval {

// The requests another thread can make of a running model; a stronger
// request replaces a weaker one.
enum Interrupt : int { kNone = 0, kStop = 1, kTerminate = 2 };

class RunControl {
public:
    bool running() const { return running_.load(std::memory_order_acquire); }
    // One run at a time: begin_run refuses while a run is under way.
    bool begin_run();
    void end_run();
    // A stop or terminate request; KVAL_ERR_STATE when the model is not
    // running. It also ends a sleep of the run.
    int request(Interrupt what);
    // True on the thread that runs the model.
    bool runs_here() const;

    // The pending request (kNone when there is none), read by the run.
    int interrupt() const { return interrupt_.load(std::memory_order_relaxed); }
    // The word itself, for work that watches it without the run's help
    // (a solver ends its solve when it becomes non-zero).
    const std::atomic<int> *interrupt_word() const { return &interrupt_; }
    // Waits `ms` milliseconds or until a request arrives; true when a
    // request is pending.
    bool sleep_ms(int32_t ms);

private:
    std::atomic<bool> running_{false};
    std::atomic<int> interrupt_{kNone};
    mutable std::mutex mu_;  // running_, runner_ and the requests
    std::thread::id runner_;
    std::mutex sleep_mu_;
    std::condition_variable wake_;  // ends a sleep early
};

}  // namespace kval
