// Failures of the system's own code, as C++ exceptions that the binding
// layer turns into Python exceptions (RuntimeError, ValueError, or the
// pending Python error itself).
#pragma once

#include <typeinfo>

namespace vordapy {

// A Python object that an operation converts explicitly has the wrong type
// or value. Python sees RuntimeError("bad cast"), whatever text the
// platform's own std::bad_cast would give.
class bad_cast : public std::bad_cast {
public:
    const char *what() const noexcept override { return "bad cast"; }
};

// Raises a runtime error "Vorda native interface call NAME failed (code N). "
// for a library function that returned the non-zero code N.
[[noreturn]] void native_call_error(const char *function, int code);

// Raises a runtime error (RuntimeError in Python) with a fixed message.
[[noreturn]] void raise_runtime_error(const char *message);

// Raises a failed cast after dropping whatever Python error is pending.
[[noreturn]] void raise_bad_cast();

// Raises the pending Python error (as nanobind::python_error).
[[noreturn]] void raise_python_error();

}  // namespace vordapy
