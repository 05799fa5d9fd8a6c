// Conversion of Python text arguments (str, path-like, None) to UTF-8.
#pragma once

#include <Python.h>
#include <nanobind/nanobind.h>

#include <optional>
#include <string>

namespace vordapy {

// None (or null) gives no value; a str, or a path-like object whose path is
// a str, gives its UTF-8 text. A text with a NUL character inside raises
// ValueError("embedded null character"); a bytes path is refused with
// ValueError; other objects raise the interpreter's TypeError.
std::optional<std::string> py_str(PyObject *object);

// A converted text argument that is or may be a secret (a key's text, or a
// name given where a key or password is expected): its bytes are
// overwritten when it goes out of scope, on every path.
struct SecretText {
    std::optional<std::string> text;
    explicit SecretText(std::optional<std::string> t) : text(std::move(t)) {}
    SecretText(const SecretText &) = delete;
    SecretText &operator=(const SecretText &) = delete;
    ~SecretText();
};

// The UTF-8 text of a str, without copying: the pointer stays valid while
// the str lives. Raises the encoding error for lone surrogates and
// ValueError("embedded null character") for a NUL inside the text.
const char *utf8_of(PyObject *text, Py_ssize_t *length);

// A text owned by the runtime as str: None for a null text; invalid UTF-8
// raises the interpreter's UnicodeDecodeError.
nanobind::object text_or_none(const char *text);

// As text_or_none, but "" for a null text and a failed cast ("bad cast")
// for invalid UTF-8.
nanobind::str text_or_empty(const char *text);

}  // namespace vordapy
