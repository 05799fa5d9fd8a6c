// Text output to Python stream objects, with a fallback to the process's
// standard error when Python cannot be reached, and the one-line text of a
// Python exception used in every message about one.
#pragma once

#include <Python.h>
#include <nanobind/nanobind.h>

#include <cstddef>
#include <optional>
#include <string>

namespace vordapy {

// Why output to a Python stream failed: the text for a message and, when
// the stream raised an exception that must not become a message
// (current_base_exception), that exception.
struct stream_failure {
    std::string text;
    nanobind::object exception;
};

// Writes `count` bytes to a Python file object: decoded as UTF-8 (errors
// replaced) when the stream has an "encoding" attribute, as bytes otherwise;
// then flushes it when it has "flush". Never raises: returns the failure
// ("stream is None" for a null or None stream), nothing on success. Needs
// the interpreter lock.
std::optional<stream_failure> write_to_stream(PyObject *stream, const char *data, size_t count) noexcept;

// Output that reaches Python streams in pieces (the writes of one model
// stream): each piece is written as write_to_stream does, except that a
// text stream receives every UTF-8 character whole. A piece that ends
// inside a character keeps those bytes back and writes them in front of
// the next piece, whatever object that piece goes to: they belong to the
// writer, not to a stream object. Needs the interpreter lock.
class PieceWriter {
public:
    // As write_to_stream. An empty result with nothing written (only the
    // start of a character so far) also counts as success.
    std::optional<stream_failure> write(PyObject *stream, const char *data, size_t count) noexcept;

    // Writes the bytes kept back, if any (an unfinished character, so a
    // text stream receives U+FFFD). Nothing is written when none are kept.
    std::optional<stream_failure> finish(PyObject *stream) noexcept;

    bool holds_bytes() const noexcept { return !held_.empty(); }

private:
    std::string held_;  // the start of a character, or while writing: it and the new piece
};

// Python's one-line summary of an exception object: "TypeName: message", or
// "TypeName" when its text is empty (no traceback). Never raises; leaves
// the interpreter's error state as it found it. Needs the interpreter lock.
std::string exception_summary(PyObject *exception) noexcept;

// The message of the exception being handled (call inside a catch block):
// a Python error's exception_summary (the error is no longer pending), a
// standard exception's what(), or `fallback` for anything else. Callers
// pass it on as text, never as a format.
std::string current_exception_text(const char *fallback) noexcept;

// The exception being handled (call inside a catch block) when it is a
// Python exception that is not an Exception: KeyboardInterrupt,
// SystemExit and the like ask the program to stop and must reach it rather
// than become a message. Nothing (an invalid object) for any other.
nanobind::object current_base_exception() noexcept;

// printf-style message (at most 511 bytes) to sys.<stream_name> ("stdout" or
// "stderr"); to the process's standard error when that cannot be reached.
// Never raises. Needs the interpreter lock while the interpreter is alive.
void print_to_sys(const char *stream_name, const char *format, ...) noexcept
    __attribute__((format(printf, 2, 3)));

}  // namespace vordapy
