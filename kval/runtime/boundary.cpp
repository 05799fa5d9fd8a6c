// The calling thread's last error.
#include "runtime/boundary.h"

namespace kval {

namespace {
thread_local std::string t_last_error;
}  // namespace

void set_last_error(std::string message) {
    try {
        t_last_error = std::move(message);
    } catch (...) {
        t_last_error.clear();
    }
}

const std::string &last_error() { return t_last_error; }

}  // namespace kval
