#include "module/py_stream.h"

#include "module/lifecycle.h"

#include <nanobind/nanobind.h>

#include <cstdarg>
#include <cstdio>
#include <exception>

namespace nb = nanobind;

namespace vordapy {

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
    } catch (const nb::python_error &error) {
        return std::string(error.what());  // the error is no longer pending
    } catch (const std::exception &error) {
        return std::string(error.what());
    } catch (...) {
        return std::string("unknown exception");
    }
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
