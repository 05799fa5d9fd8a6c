// Run-time failures of a model: a run result code (KVAL_RT_...) and a
// message. They are thrown from deep inside an operation and caught by the
// interpreter, which adds the source position and the call stack.
#pragma once

#include "kval.h"

#include <string>

namespace kval::exec {

struct RunError {
    int code = KVAL_RT_ERROR;
    std::string message;
};

[[noreturn]] inline void fail(int code, std::string message) { throw RunError{code, std::move(message)}; }
[[noreturn]] inline void fail_error(std::string message) { fail(KVAL_RT_ERROR, std::move(message)); }
[[noreturn]] inline void fail_io(std::string message) { fail(KVAL_RT_IOERR, std::move(message)); }
[[noreturn]] inline void fail_math(std::string message) { fail(KVAL_RT_MATHERR, std::move(message)); }
[[noreturn]] inline void fail_null(std::string message) { fail(KVAL_RT_NULLREF, std::move(message)); }

}  // namespace kval::exec
