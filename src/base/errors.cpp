#include "base/errors.h"

#include <Python.h>
#include <nanobind/nanobind.h>

#include <cstdio>
#include <stdexcept>

namespace vordapy {

void native_call_error(const char *function, int code) {
    char message[256] = {};
    std::snprintf(message, sizeof message, "Vorda native interface call %s failed (code %d). ", function,
                  code);
    throw std::runtime_error(message);
}

void raise_runtime_error(const char *message) { throw std::runtime_error(message); }

void raise_bad_cast() {
    PyErr_Clear();
    throw bad_cast();
}

void raise_python_error() { throw nanobind::python_error(); }

}  // namespace vordapy
