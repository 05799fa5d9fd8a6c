// Python values into every kind of entity of one model, through a real run:
// the module is linked in and registered with the embedded interpreter, the
// harness (py_model_input_harness.py) compiles and loads the model once, and
// each input is decoded into an input dictionary and run. A crash, a
// sanitizer report or a broken rule of the harness (AssertionError) stops
// the fuzzer.
#include <Python.h>

#include <cstdio>
#include <cstdlib>

extern "C" PyObject *PyInit__vordapy(void);

namespace {

PyObject *one_input = nullptr;

[[noreturn]] void fail_with_python_error() {
    PyErr_Print();
    std::fflush(stderr);
    std::abort();
}

// libFuzzer ends the process with exit() and the interpreter is never
// finalised: run Python's exit functions first, as an interpreter shutting
// down would, so that the module finishes the runtime while the runtime's
// own statics still exist.
void run_python_exit_functions() {
    PyGILState_STATE state = PyGILState_Ensure();
    PyObject *atexit = PyImport_ImportModule("atexit");
    PyObject *done = atexit ? PyObject_CallMethod(atexit, "_run_exitfuncs", nullptr) : nullptr;
    if (!done) PyErr_Print();
    Py_XDECREF(done);
    Py_XDECREF(atexit);
    PyGILState_Release(state);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (PyImport_AppendInittab("_vordapy", PyInit__vordapy) != 0) std::abort();
    Py_InitializeEx(0);
    std::FILE *file = std::fopen(VORDAPY_FUZZ_HARNESS, "rb");
    if (!file) {
        std::perror(VORDAPY_FUZZ_HARNESS);
        std::abort();
    }
    PyObject *main_globals = PyModule_GetDict(PyImport_AddModule("__main__"));
    PyObject *done = PyRun_FileEx(file, VORDAPY_FUZZ_HARNESS, Py_file_input, main_globals, main_globals, 1);
    if (!done) fail_with_python_error();
    Py_DECREF(done);
    one_input = PyDict_GetItemString(main_globals, "one_input");
    if (!one_input) std::abort();
    Py_INCREF(one_input);
    std::atexit(run_python_exit_functions);  // after the model is loaded: runs before the runtime's statics go
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    PyObject *bytes = PyBytes_FromStringAndSize(reinterpret_cast<const char *>(data), Py_ssize_t(size));
    if (!bytes) fail_with_python_error();
    PyObject *result = PyObject_CallOneArg(one_input, bytes);
    Py_DECREF(bytes);
    if (!result) fail_with_python_error();
    Py_DECREF(result);
    return 0;
}
