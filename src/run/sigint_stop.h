// Ctrl-C during a run on the main thread. Python's own SIGINT handler only
// trips a flag that the interpreter looks at between bytecodes, and none
// run while the runtime executes the model with the interpreter lock
// released: the KeyboardInterrupt would wait for the run to end by itself.
// So while such a run is under way, SIGINT also asks the runtime to stop
// it; the caller raises the KeyboardInterrupt (PyErr_CheckSignals) once
// the run has returned.
//
// The handler that does this replaces Python's C handler at the first run
// that finds Python's handler installed, and stays: it calls Python's
// handler for every SIGINT, so outside runs nothing changes, and a run pays
// one look at the disposition (a system call) instead of a replacement and
// a restoration. A disposition set by anyone else (ignored, the system
// default, a foreign C handler, or Python's handler put back by
// signal.signal) is seen at the next run and honoured: SIGINT is then not
// routed, or the handler is installed again over Python's.
//
// SIGINT is routed whichever Python callable Python's handler calls: the
// default, which raises KeyboardInterrupt, or a function set with
// signal.signal, which then runs as soon as the stopped run has returned
// (a function that does not raise leaves the run's result, STOP). Runs on
// other threads are not routed: Python delivers signals to its main thread
// only.
//
// The stop request is not async-signal-safe (it takes the runtime's locks,
// which the interrupted thread may hold), so the handler only posts a
// semaphore; a small watcher thread, started at the first routed run,
// makes the request.
#pragma once

#include "kval.h"

#include <cstdint>

namespace vordapy {

class sigint_stops_run {
public:
    // Routes SIGINT to the run of `handle` when the calling thread is the
    // main thread and Python handles SIGINT. Needs the interpreter lock.
    explicit sigint_stops_run(KVALmodel handle) noexcept;
    // Routes SIGINT back to the run it went to before (a run of the same
    // thread that this one is nested in), or to none. Needs no lock.
    ~sigint_stops_run();
    sigint_stops_run(const sigint_stops_run &) = delete;
    sigint_stops_run &operator=(const sigint_stops_run &) = delete;

    // Whether SIGINT is routed to this run: the caller then lets Python
    // handle a signal that arrived once the run has returned.
    bool routed() const noexcept { return routed_; }

private:
    bool routed_ = false;
    KVALmodel outer_target_ = nullptr;  // the run SIGINT went to before this one
    uint64_t outer_id_ = 0;
};

}  // namespace vordapy
