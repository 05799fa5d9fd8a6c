#include "module/py_stream.h"

#include "module/lifecycle.h"

#include <nanobind/nanobind.h>

#include <cstdarg>
#include <cstdio>
#include <exception>

namespace nb = nanobind;

namespace vordapy {

namespace {

// A str as UTF-8, lone surrogates escaped; empty if it cannot be encoded.
std::string utf8_of(nb::handle text) {
    nb::object encoded = nb::steal(PyUnicode_AsEncodedString(text.ptr(), "utf-8", "backslashreplace"));
    if (!encoded.is_valid()) {
        PyErr_Clear();
        return std::string();
    }
    return std::string(PyBytes_AS_STRING(encoded.ptr()), size_t(PyBytes_GET_SIZE(encoded.ptr())));
}

}  // namespace

std::optional<std::string> write_to_stream(PyObject *stream, const char *data, size_t count) noexcept {
    if (!stream || stream == Py_None) return std::string("stream is None");
    try {
        nb::handle target(stream);
        nb::object payload = nb::steal(PyBytes_FromStringAndSize(data, Py_ssize_t(count)));
        if (!payload.is_valid()) throw nb::python_error();
        if (nb::hasattr(target, "encoding")) {
            payload = nb::steal(PyUnicode_DecodeUTF8(data, Py_ssize_t(count), "replace"));
            if (!payload.is_valid()) throw nb::python_error();
        }
        target.attr("write")(payload);
        if (nb::hasattr(target, "flush")) target.attr("flush")();
        return std::nullopt;
    } catch (...) {
        return current_exception_text("unknown exception");
    }
}

std::string current_exception_text(const char *fallback) noexcept {
    try {
        throw;
    } catch (const nb::python_error &error) {
        return exception_summary(error.value().ptr());  // the error is no longer pending
    } catch (const std::exception &error) {
        return error.what();
    } catch (...) {
        return fallback;
    }
}

std::string exception_summary(PyObject *exception) noexcept {
    if (!exception) return "unknown exception";
    PyObject *pending = PyErr_GetRaisedException();  // str() must not run with an error pending
    std::string summary;
    try {
        // The type's own name, as the interpreter's one-line summary gives it.
        nb::object name = nb::steal(PyType_GetName(Py_TYPE(exception)));
        if (name.is_valid()) {
            summary = utf8_of(name);
        } else {
            PyErr_Clear();
        }
        nb::object text = nb::steal(PyObject_Str(exception));
        if (!text.is_valid()) {
            PyErr_Clear();
            summary += ": <exception str() failed>";  // as the interpreter shows it
        } else if (PyUnicode_GetLength(text.ptr()) > 0) {
            summary += ": " + utf8_of(text);
        }
    } catch (...) {
        // Out of memory: what was made so far will do.
    }
    if (pending) PyErr_SetRaisedException(pending);
    return summary;
}

void print_to_sys(const char *stream_name, const char *format, ...) noexcept {
    char text[512];
    va_list args;
    va_start(args, format);
    int written = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (written <= 0) return;
    size_t length = size_t(written) < sizeof text ? size_t(written) : sizeof text - 1;

    if (python_callable()) {
        // A missing or None stream cannot take the message: it goes to the
        // process's standard error rather than being lost.
        PyObject *stream = PySys_GetObject(stream_name);  // borrowed, or null
        if (stream && stream != Py_None) {
            (void)write_to_stream(stream, text, length);
            return;
        }
        PyErr_Clear();
    }
    std::fwrite(text, 1, length, stderr);
    std::fflush(stderr);
}

}  // namespace vordapy
