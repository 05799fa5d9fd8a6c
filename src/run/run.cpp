// Model.run: the parameter text, the RunContext, and the runtime call with
// the interpreter lock released.
#include "run/run_api.h"

#include "base/errors.h"
#include "base/py_ref.h"
#include "base/py_text.h"
#include "run/run_context.h"
#include "run/sigint_stop.h"

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace nb = nanobind;

namespace vordapy {

namespace {

std::atomic<int> runs_under_way{0};

// A NUL in a name or value would end the parameter text early at the C
// interface, so it is refused (utf8_of) rather than cut.
void append_utf8(std::string &text, PyObject *str) {
    Py_ssize_t length;
    const char *bytes = utf8_of(str, &length);
    text.append(bytes, size_t(length));
}

// Sets run_context for the duration of a run and clears it on every way out;
// counts the run as under way meanwhile.
class running_guard {
public:
    running_guard(Model &model, RunContext &context) : model_(model) {
        model_.run_context = &context;
        model_.runner = std::this_thread::get_id();
        ++runs_under_way;
    }
    ~running_guard() {
        --runs_under_way;
        model_.run_context = nullptr;
        model_.runner = std::thread::id();
    }
    running_guard(const running_guard &) = delete;
    running_guard &operator=(const running_guard &) = delete;

private:
    Model &model_;
};

}  // namespace

bool any_run_under_way() noexcept { return runs_under_way.load() > 0; }

std::string format_exec_params(PyObject *params) {
    std::string text;
    Py_ssize_t position = 0;
    PyObject *key, *value;
    while (PyDict_Next(params, &position, &key, &value)) {
        if (!PyUnicode_Check(key)) throw std::runtime_error("Invalid parameter name provided (must be string).");
        nb::object held_key = nb::borrow(key), held_value = nb::borrow(value);
        append_utf8(text, key);
        text += '=';
        if (value == Py_None) {
            text += "''";
        } else if (PyUnicode_Check(value)) {
            Py_ssize_t length;
            const char *bytes = utf8_of(value, &length);
            text += '"';
            for (Py_ssize_t i = 0; i < length; ++i) {
                if (bytes[i] == '"' || bytes[i] == '\\') text += '\\';
                text += bytes[i];
            }
            text += '"';
        } else {
            PyObject *shown = PyObject_Str(value);
            if (!shown) raise_python_error();
            nb::object held = nb::steal(shown);
            append_utf8(text, shown);
        }
        text += ',';
    }
    if (!text.empty() && text.back() == ',') text.pop_back();
    return text;
}

nb::dict run_model(Model &model, nb::handle input_data, nb::handle exec_params) {
    model.check_loaded();
    // A Model has one run context; a second run of the same Model while one
    // is under way (from another thread) would corrupt it.
    if (model.run_context) throw std::runtime_error("Model.run: the model is already running");

    std::optional<std::string> params;
    if (PyDict_Check(exec_params.ptr())) {
        params = format_exec_params(exec_params.ptr());
    } else if (!exec_params.is_none()) {
        try {
            params = py_str(exec_params.ptr());
        } catch (const std::invalid_argument &) {
            throw std::invalid_argument("exec_params must be a dict or string");
        }
    }

    nb::object input = new_dict();
    if (PyDict_Check(input_data.ptr())) {
        input = nb::borrow(input_data);
    } else if (!input_data.is_none()) {
        throw std::invalid_argument("input_data must be a dict or None");
    }

    RunContext context;
    context.model = &model;
    context.input = input;
    context.output = new_dict();
    context.symbols = model.symbols;
    int status;
    bool sigint_routed;
    {
        running_guard running(model, context);
        KVALmodel handle = model.handle;
        int *exit_code = &model.exit_code;
        const char *param_text = params ? params->c_str() : nullptr;
        // Ctrl-C stops the run only while the runtime has it: the routing
        // ends before the lock is taken back.
        std::optional<sigint_stops_run> sigint(std::in_place, handle);
        PyThreadState *saved = PyEval_SaveThread();
        status = KVALdbg_runmod(handle, exit_code, param_text, nullptr, &context);
        sigint_routed = sigint->routed();
        sigint.reset();
        PyEval_RestoreThread(saved);
    }
    model.exec_status = status;
    if (model.release_after_run) {
        model.release_after_run = false;
        model.drop();
    }
    // What asked the program to stop during the run reaches it now: an
    // exception raised in a driver call, or a signal (KeyboardInterrupt
    // from Python's SIGINT handler).
    if (context.uncaught.is_valid()) {
        PyErr_SetRaisedException(context.uncaught.release().ptr());
        raise_python_error();
    }
    if (sigint_routed && PyErr_CheckSignals() < 0) raise_python_error();
    nb::dict output = nb::steal<nb::dict>(context.output.release());
    return output;
}

}  // namespace vordapy
