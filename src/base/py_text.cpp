#include "base/py_text.h"

#include "base/errors.h"

#include <cstring>
#include <stdexcept>

namespace vordapy {

const char *utf8_of(PyObject *text, Py_ssize_t *length) {
    const char *bytes = PyUnicode_AsUTF8AndSize(text, length);
    if (!bytes) raise_python_error();
    // The runtime reads texts as C strings: a NUL inside would silently cut
    // a file or entity name, so it is refused as Python's own open() does.
    if (std::memchr(bytes, '\0', size_t(*length))) {
        PyErr_SetString(PyExc_ValueError, "embedded null character");
        raise_python_error();
    }
    return bytes;
}

std::optional<std::string> py_str(PyObject *object) {
    if (!object || object == Py_None) return std::nullopt;
    Py_ssize_t length;
    if (PyUnicode_Check(object)) {
        const char *bytes = utf8_of(object, &length);
        return std::string(bytes, size_t(length));
    }
    PyObject *path = PyOS_FSPath(object);
    if (!path) raise_python_error();
    if (!PyUnicode_Check(path)) {
        Py_DECREF(path);
        throw std::invalid_argument("py_str() requires a string, path-like, or None");
    }
    std::optional<std::string> result;
    try {
        const char *bytes = utf8_of(path, &length);
        result.emplace(bytes, size_t(length));
    } catch (...) {
        Py_DECREF(path);
        throw;
    }
    Py_DECREF(path);
    return result;
}

SecretText::~SecretText() {
    if (!text) return;
    // Volatile stores, which the compiler may not drop as dead.
    volatile char *p = text->data();
    for (size_t i = 0; i < text->size(); ++i) p[i] = 0;
}

nanobind::object text_or_none(const char *text) {
    if (!text) return nanobind::none();
    PyObject *decoded = PyUnicode_DecodeUTF8(text, Py_ssize_t(std::strlen(text)), nullptr);
    if (!decoded) raise_python_error();
    return nanobind::steal(decoded);
}

nanobind::str text_or_empty(const char *text) {
    PyObject *decoded = PyUnicode_DecodeUTF8(text ? text : "", Py_ssize_t(text ? std::strlen(text) : 0), nullptr);
    if (!decoded) raise_bad_cast();
    return nanobind::steal<nanobind::str>(decoded);
}

}  // namespace vordapy
