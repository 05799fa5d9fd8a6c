// Text output to Python stream objects, with a fallback to the process's
// standard error when Python cannot be reached, and the one-line text of a
// Python exception used in every message about one.
#pragma once

#include <Python.h>

#include <cstddef>
#include <optional>
#include <string>

namespace vordapy {

// Writes `count` bytes to a Python file object: decoded as UTF-8 (errors
// replaced) when the stream has an "encoding" attribute, as bytes otherwise;
// then flushes it when it has "flush". Never raises: returns the error text
// of a failure ("stream is None" for a null or None stream), nothing on
// success. Needs the interpreter lock.
std::optional<std::string> write_to_stream(PyObject *stream, const char *data, size_t count) noexcept;

// Python's one-line summary of an exception object: "TypeName: message", or
// "TypeName" when its text is empty (no traceback). Never raises; leaves
// the interpreter's error state as it found it. Needs the interpreter lock.
std::string exception_summary(PyObject *exception) noexcept;

// The message of the exception being handled (call inside a catch block):
// a Python error's exception_summary (the error is no longer pending), a
// standard exception's what(), or `fallback` for anything else. Callers
// pass it on as text, never as a format.
std::string current_exception_text(const char *fallback) noexcept;

// printf-style message (at most 511 bytes) to sys.<stream_name> ("stdout" or
// "stderr"); to the process's standard error when that cannot be reached.
// Never raises. Needs the interpreter lock while the interpreter is alive.
void print_to_sys(const char *stream_name, const char *format, ...) noexcept
    __attribute__((format(printf, 2, 3)));

}  // namespace vordapy
