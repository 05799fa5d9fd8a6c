#include "module/lifecycle.h"

#include "kval.h"
#include "module/py_stream.h"
#include "run/extension.h"

#include <nanobind/nanobind.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>

namespace vordapy {

std::atomic<bool> runtime_finished{false};

namespace {

std::atomic<bool> finish_once{false};
// Set by the process-exit hook: from then on Python is never called.
std::atomic<bool> process_exiting{false};

// The registry lives in a heap cell released explicitly by the
// interpreter-exit hook; a static Python reference would be released after
// the interpreter is gone.
PyObject *symbols_cell = nullptr;

std::atomic<int> runs_under_way{0};

std::once_flag start_once;
std::string start_failure;  // empty when start-up succeeded

void finish_runtime() noexcept {
    if (finish_once.exchange(true)) return;
    runtime_finished = true;
    int result = KVALfinish();
    if (result != 0) print_to_sys("stderr", "ERROR while releasing Vorda, KVALfinish returned %d\n", result);
}

void process_exit_hook() {
    process_exiting = true;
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
    if (result > 1) {
        start_failure = formatted("Failed to register pyinit driver: %d", result);
        return;
    }
    std::atexit(process_exit_hook);
}

// Runs after the interpreter has been finalised and before nanobind's exit
// handler, which reports instances still alive as leaked (process-exit
// handlers run in reverse order of registration). A run still under way then
// belongs to a thread that the interpreter stopped for good, a daemon thread:
// its frames hold the Model and the run's data and can never release them,
// so the report would blame the bindings for what that thread keeps.
void quiet_leak_report_for_unfinished_runs() {
    if (runs_under_way.load() > 0) nanobind::set_leak_warnings(false);
}

}  // namespace

void run_started() noexcept { ++runs_under_way; }

void run_ended() noexcept { --runs_under_way; }

void register_unfinished_run_handler() noexcept {
    // A full handler table only costs the quieter report.
    (void)Py_AtExit(quiet_leak_report_for_unfinished_runs);
}

void start_runtime() {
    std::call_once(start_once, start_once_per_process);
    if (!start_failure.empty()) throw std::runtime_error(start_failure);
}

PyObject *global_symbols() noexcept { return symbols_cell; }

PyObject *create_global_symbols() {
    if (!symbols_cell) {
        symbols_cell = PyDict_New();
        if (!symbols_cell) return nullptr;
    }
    return symbols_cell;
}

void interpreter_exit_hook() noexcept {
    if (symbols_cell) {
        PyObject *registry = symbols_cell;
        symbols_cell = nullptr;  // lookups find no registry from now on
        Py_DECREF(registry);
    }
    finish_runtime();
}

bool python_alive() noexcept { return !process_exiting && Py_IsInitialized() && !Py_IsFinalizing(); }

bool python_callable() noexcept { return python_alive() && PyGILState_Check(); }

}  // namespace vordapy
