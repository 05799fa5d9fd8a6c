#include "module/lifecycle.h"

#include "kval.h"
#include "module/base/process_state.h"
#include "module/base/py_stream.h"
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

// Runs after the interpreter has been finalised and before nanobind's exit
// handler, which reports instances still alive as leaked (process-exit
// handlers run in reverse order of registration). A run still under way then
// belongs to a thread that the interpreter stopped for good, a daemon thread:
// its frames hold the Model and the run's data and can never release them,
// so the report would blame the bindings for what that thread keeps.
void quiet_leak_report_for_unfinished_runs() {
    if (any_run_under_way()) nanobind::set_leak_warnings(false);
}

}  // namespace

void register_unfinished_run_handler() noexcept {
    // A full handler table only costs the quieter report.
    (void)Py_AtExit(quiet_leak_report_for_unfinished_runs);
}

void start_runtime() {
    std::call_once(start_once, start_once_per_process);
    if (!start_failure.empty()) throw std::runtime_error(start_failure);
}

void interpreter_exit_hook() noexcept {
    release_global_symbols();
    finish_runtime();
}

}  // namespace vordapy
