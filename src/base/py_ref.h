// Small helpers for owning Python references and optional texts.
#pragma once

#include "base/errors.h"

#include <Python.h>
#include <nanobind/nanobind.h>

#include <optional>
#include <string>

namespace vordapy {

// Takes ownership of a new reference; a null result raises the pending
// Python error.
inline nanobind::object own(PyObject *object) {
    if (!object) raise_python_error();
    return nanobind::steal(object);
}

inline nanobind::object new_dict() { return own(PyDict_New()); }

// An optional text as the runtime wants it: null when absent.
inline const char *c_text(const std::optional<std::string> &text) { return text ? text->c_str() : nullptr; }

}  // namespace vordapy
