// Start-up and shutdown of the model runtime, and the process-wide state
// that coordinates them.
#pragma once

#include <Python.h>

#include <atomic>

namespace vordapy {

// Set immediately before the runtime is finished; from then on no Model
// calls into the runtime. Read and written under the interpreter lock or
// from the exiting thread.
extern std::atomic<bool> runtime_finished;

// Starts the runtime and registers the "pyinit" extension and the
// process-exit hook, once per process. Raises the start-up failure (the
// same one on every later call once it has failed).
void start_runtime();

// The process-wide symbol registry (a borrowed dict), or null once the
// interpreter-exit hook has released it.
PyObject *global_symbols() noexcept;
// Creates the registry; the module holds it as its attribute `symbols`.
PyObject *create_global_symbols();

// The interpreter-exit hook: releases the registry, then finishes the
// runtime if no hook has yet. Registered with atexit by the module entry.
void interpreter_exit_hook() noexcept;

// Model runs under way: Model.run counts a run from the moment it hands
// the model to the runtime until it has taken the interpreter lock back.
void run_started() noexcept;
void run_ended() noexcept;

// Registers the process-exit handler that keeps nanobind from reporting as
// leaked what unfinished runs hold. Called once the binding library's state
// exists (its own exit handler must run after ours).
void register_unfinished_run_handler() noexcept;

// True while the interpreter exists and is not being torn down, so that a
// thread may take its lock (runtime callbacks check this first).
bool python_alive() noexcept;

// True while the interpreter can be called from this thread: it is
// initialised, not finalising, the exit hooks have not torn it down and the
// thread holds the interpreter lock.
bool python_callable() noexcept;

}  // namespace vordapy
