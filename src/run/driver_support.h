// What every entry of the "vordapy" driver needs: the interpreter lock and
// the message channel back to the runtime (the exception texts are
// current_exception_text of base/py_stream.h, and whether the
// interpreter can be called is python_alive of base/process_state.h).
#pragma once

#include "kval.h"

#include <Python.h>
#include <nanobind/nanobind.h>

#include <string>

namespace vordapy {

// Holds the interpreter lock for a driver entry (the runtime calls it from
// the running thread, which released the lock in Model.run).
class gil_hold {
public:
    gil_hold() : state_(PyGILState_Ensure()) {}
    ~gil_hold() { PyGILState_Release(state_); }
    gil_hold(const gil_hold &) = delete;
    gil_hold &operator=(const gil_hold &) = delete;

private:
    PyGILState_STATE state_;
};

// Hands a message to the runtime (shown as a message of the running model);
// lost when the runtime has not initialised the extension.
void report_to_runtime(KVALexecctx *context, const char *text) noexcept;
inline void report_to_runtime(KVALexecctx *context, const std::string &text) noexcept {
    report_to_runtime(context, text.c_str());
}

// Keeps `exception` (a KeyboardInterrupt, SystemExit or the like, see
// current_base_exception) for the caller of the run of `context`, unless
// the run already keeps one, and asks the run to stop; true then. False
// when there is no exception or no run to keep it: the entry reports the
// failure as usual. Needs the interpreter lock.
bool keep_for_caller(KVALexecctx *context, nanobind::object exception) noexcept;

// As above for the exception being handled (call inside a catch block).
bool keep_current_for_caller(KVALexecctx *context) noexcept;

// For a driver entry called once Python can no longer be called (the
// interpreter is being finalised while a daemon thread runs a model, or the
// process exits): asks the run to stop. The entry then drops its data
// quietly, as Python's own daemon threads end without a word; the thread
// stays where it is when the run returns and wants the interpreter back.
// Needs no interpreter lock.
void stop_run_without_python(KVALexecctx *context) noexcept;

// Whether the run of `context` is being abandoned because of a kept
// exception: the entries then call no Python code (writes are dropped,
// reads find the end of the data).
bool run_abandoned(const KVALexecctx *context) noexcept;

}  // namespace vordapy
