#include "module/lifecycle.h"

#include "base/process_state.h"
#include "base/py_stream.h"
#include "kval.h"
#include "run/extension.h"
#include "run/run_api.h"

#include <nanobind/nanobind.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>

namespace vordapy {

namespace {

std::atomic<bool> finish_once{false};

std::once_flag start_once;
std::string start_failure;  // empty when start-up succeeded

void finish_runtime() noexcept {
    if (finish_once.exchange(true)) return;
    runtime_finished = true;
    int result = KVALfinish();
    if (result != 0) print_to_sys("stderr", "ERROR while releasing Vorda, KVALfinish returned %d\n", result);
}

void process_exit_hook() {
    mark_process_exiting();
    finish_runtime();
}

std::string formatted(const char *format, int value) {
    char message[256] = {};
    std::snprintf(message, sizeof message, format, value);
    return message;
}

void start_once_per_process() {
    int result = KVALinit();
    if (result != 0) {
        start_failure = formatted("Error during Vorda initialization: %d", result);
        return;
    }
    result = KVALregstatdso("pyinit", pyinit_init);
    if (result > KVAL_REGSTAT_REPLACED) {
        start_failure = formatted("Failed to register pyinit driver: %d", result);
        return;
    }
    std::atexit(process_exit_hook);
}

// Whether threads other than the exiting one were still alive when the
// interpreter-exit hook ran: daemon threads, which the interpreter stops for
// good during finalisation.
bool threads_left_at_exit = false;

void note_threads_left_at_exit() noexcept {
    // Every thread that is (or was stopped) in Python holds a thread state
    // of this interpreter. Walking the list allocates nothing: asking for the
    // threads' frames (sys._current_frames) would make frame objects that a
    // stopped thread can never free.
    PyThreadState *self = PyThreadState_Get();
    PyInterpreterState *interpreter = PyThreadState_GetInterpreter(self);
    for (PyThreadState *t = PyInterpreterState_ThreadHead(interpreter); t; t = PyThreadState_Next(t)) {
        if (t != self) threads_left_at_exit = true;
    }
}

// Runs after the interpreter has been finalised and before nanobind's exit
// handler, which reports instances still alive as leaked (process-exit
// handlers run in reverse order of registration). A run still under way,
// or any thread left at exit, is a thread that the interpreter stopped for
// good: its frames hold Models (running or not) and the run's data and can
// never release them, so the report would blame the bindings for what that
// thread keeps.
void quiet_leak_report_for_stopped_threads() {
    if (any_run_under_way() || threads_left_at_exit) nanobind::set_leak_warnings(false);
}

}  // namespace

void register_unfinished_run_handler() noexcept {
    // A full handler table only costs the quieter report.
    (void)Py_AtExit(quiet_leak_report_for_stopped_threads);
}

void start_runtime() {
    std::call_once(start_once, start_once_per_process);
    if (!start_failure.empty()) throw std::runtime_error(start_failure);
}

void interpreter_exit_hook() noexcept {
    note_threads_left_at_exit();
    release_global_symbols();
    finish_runtime();
}

}  // namespace vordapy
