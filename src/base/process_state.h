// The process-wide interpreter state that every layer may ask about:
// whether Python can still be called, whether the runtime has been
// finished, and the process-wide symbol registry. Start-up and shutdown
// (module/lifecycle.h) change it; everything else only reads it.
#pragma once

#include <Python.h>

#include <atomic>

namespace vordapy {

// Set immediately before the runtime is finished; from then on no Model
// calls into the runtime. Read and written under the interpreter lock or
// from the exiting thread.
extern std::atomic<bool> runtime_finished;

// Called by the process-exit hook: from then on Python is never called.
void mark_process_exiting() noexcept;

// True while the interpreter exists and is not being torn down, so that a
// thread may take its lock (runtime callbacks check this first).
bool python_alive() noexcept;

// True while the interpreter can be called from this thread: it is
// initialised, not finalising, the exit hooks have not torn it down and the
// thread holds the interpreter lock.
bool python_callable() noexcept;

// The process-wide symbol registry (a borrowed dict), or null before it is
// created and once it has been released.
PyObject *global_symbols() noexcept;
// Creates the registry (null with the Python error set when that fails);
// the module holds it as its attribute `symbols`.
PyObject *create_global_symbols();
// Drops the registry's own reference: lookups find no registry from now on.
void release_global_symbols() noexcept;

}  // namespace vordapy
