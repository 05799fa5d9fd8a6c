// Text output to Python stream objects, with a fallback to the process's
// standard error when Python cannot be reached.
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

// printf-style message (at most 511 bytes) to sys.<stream_name> ("stdout" or
// "stderr"); to the process's standard error when that cannot be reached.
// Never raises. Needs the interpreter lock while the interpreter is alive.
void print_to_sys(const char *stream_name, const char *format, ...) noexcept
    __attribute__((format(printf, 2, 3)));

}  // namespace vordapy
