#include "base/process_state.h"

namespace vordapy {

std::atomic<bool> runtime_finished{false};

namespace {

std::atomic<bool> process_exiting{false};

// The registry lives in a heap cell released explicitly by the
// interpreter-exit hook; a static Python reference would be released after
// the interpreter is gone.
PyObject *symbols_cell = nullptr;

}  // namespace

void mark_process_exiting() noexcept { process_exiting = true; }

bool python_alive() noexcept { return !process_exiting && Py_IsInitialized() && !Py_IsFinalizing(); }

bool python_callable() noexcept { return python_alive() && PyGILState_Check(); }

PyObject *global_symbols() noexcept { return symbols_cell; }

PyObject *create_global_symbols() {
    if (!symbols_cell) {
        symbols_cell = PyDict_New();
        if (!symbols_cell) return nullptr;
    }
    return symbols_cell;
}

void release_global_symbols() noexcept {
    if (!symbols_cell) return;
    PyObject *registry = symbols_cell;
    symbols_cell = nullptr;  // lookups find no registry from now on
    Py_DECREF(registry);
}

}  // namespace vordapy
