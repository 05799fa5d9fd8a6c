// Start-up and shutdown of the model runtime. The process-wide state they
// coordinate through lives in base/process_state.h.
#pragma once

namespace vordapy {

// Starts the runtime and registers the "pyinit" extension and the
// process-exit hook, once per process. Raises the start-up failure (the
// same one on every later call once it has failed).
void start_runtime();

// The interpreter-exit hook: releases the registry, then finishes the
// runtime if no hook has yet. Registered with atexit by the module entry.
void interpreter_exit_hook() noexcept;

// Registers the process-exit handler that keeps nanobind from reporting as
// leaked what unfinished runs and threads left at exit hold. Called once the binding library's state
// exists (its own exit handler must run after ours).
void register_unfinished_run_handler() noexcept;

}  // namespace vordapy
