#include "base/py_stream.h"

#include "base/process_state.h"

#include <nanobind/nanobind.h>

#include <cstdarg>
#include <cstdio>
#include <exception>

namespace nb = nanobind;

namespace vordapy {

namespace {

// What a text stream (one with an "encoding" attribute) or a byte stream
// takes for `count` bytes. With `consumed` set, an unfinished character at
// the end is left out of a text stream's str and `consumed` tells how many
// bytes went in; without it every byte goes in (errors replaced).
nb::object payload_for(nb::handle stream, const char *data, size_t count, Py_ssize_t *consumed) {
    PyObject *payload;
    if (nb::hasattr(stream, "encoding")) {
        payload = PyUnicode_DecodeUTF8Stateful(data, Py_ssize_t(count), "replace", consumed);
    } else {
        payload = PyBytes_FromStringAndSize(data, Py_ssize_t(count));
        if (consumed) *consumed = Py_ssize_t(count);
    }
    if (!payload) throw nb::python_error();
    return nb::steal(payload);
}

void write_and_flush(nb::handle stream, nb::handle payload) {
    stream.attr("write")(payload);
    if (nb::hasattr(stream, "flush")) stream.attr("flush")();
}

bool is_none(PyObject *stream) { return !stream || stream == Py_None; }

// A str as UTF-8, lone surrogates escaped; empty if it cannot be encoded.
std::string escaped_utf8(nb::handle text) {
    nb::object encoded = nb::steal(PyUnicode_AsEncodedString(text.ptr(), "utf-8", "backslashreplace"));
    if (!encoded.is_valid()) {
        PyErr_Clear();
        return std::string();
    }
    return std::string(PyBytes_AS_STRING(encoded.ptr()), size_t(PyBytes_GET_SIZE(encoded.ptr())));
}

// The failure of the exception being handled (call inside a catch block).
stream_failure current_stream_failure() noexcept {
    nb::object exception = current_base_exception();
    return stream_failure{current_exception_text("unknown exception"), std::move(exception)};
}

stream_failure stream_is_none() { return stream_failure{"stream is None", nb::object()}; }

}  // namespace

std::optional<stream_failure> write_to_stream(PyObject *stream, const char *data, size_t count) noexcept {
    if (is_none(stream)) return stream_is_none();
    try {
        nb::handle target(stream);
        write_and_flush(target, payload_for(target, data, count, nullptr));
        return std::nullopt;
    } catch (...) {
        return current_stream_failure();
    }
}

std::optional<stream_failure> PieceWriter::write(PyObject *stream, const char *data, size_t count) noexcept {
    if (is_none(stream)) return stream_is_none();
    try {
        nb::handle target(stream);
        // Most pieces start at a character and are decoded where they are;
        // one after an unfinished character is joined to it first.
        bool joined = !held_.empty();
        if (joined) {
            held_.append(data, count);
            data = held_.data();
            count = held_.size();
        }
        Py_ssize_t consumed = 0;
        nb::object payload = payload_for(target, data, count, &consumed);
        if (joined) {
            held_.erase(0, size_t(consumed));
        } else {
            held_.assign(data + consumed, count - size_t(consumed));
        }
        if (consumed == 0) return std::nullopt;
        write_and_flush(target, payload);
        return std::nullopt;
    } catch (...) {
        held_.clear();  // the piece is lost with the failed write, and so is its start
        return current_stream_failure();
    }
}

std::optional<stream_failure> PieceWriter::finish(PyObject *stream) noexcept {
    if (held_.empty()) return std::nullopt;
    std::string unfinished;
    unfinished.swap(held_);
    return write_to_stream(stream, unfinished.data(), unfinished.size());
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

nb::object current_base_exception() noexcept {
    try {
        throw;
    } catch (const nb::python_error &error) {
        PyObject *value = error.value().ptr();
        if (value && !PyObject_TypeCheck(value, reinterpret_cast<PyTypeObject *>(PyExc_Exception)))
            return nb::borrow(value);
    } catch (...) {
    }
    return nb::object();
}

std::string exception_summary(PyObject *exception) noexcept {
    if (!exception) return "unknown exception";
    PyObject *pending = PyErr_GetRaisedException();  // str() must not run with an error pending
    std::string summary;
    try {
        // The type's own name, as the interpreter's one-line summary gives it.
        nb::object name = nb::steal(PyType_GetName(Py_TYPE(exception)));
        if (name.is_valid()) {
            summary = escaped_utf8(name);
        } else {
            PyErr_Clear();
        }
        nb::object text = nb::steal(PyObject_Str(exception));
        if (!text.is_valid()) {
            PyErr_Clear();
            summary += ": <exception str() failed>";  // as the interpreter shows it
        } else if (PyUnicode_GetLength(text.ptr()) > 0) {
            summary += ": " + escaped_utf8(text);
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
