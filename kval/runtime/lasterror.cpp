/*
 * Keeps a separate last failure message for each thread; report_error also prints it to stderr.
 */
#include "runtime/capi.h"

#include <cstdio>

namespace kval {

namespace {
thread_local std::string t_last_error;
}

void set_last_error(std::string message) {
    // An exception escaping from here into guard()'s noexcept handlers would terminate the
    // process.
    try {
        t_last_error = std::move(message);
    } catch (...) {
        t_last_error.clear();
    }
}

const std::string &last_error() { return t_last_error; }

void report_error(const std::string &message) {
    set_last_error(message);
    std::fprintf(stderr, "vorda: %s\n", message.c_str());
}

}  // namespace kval
