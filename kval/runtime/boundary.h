// The noexcept boundary of the C interface: every extern "C" function (and
// every NativeInterface entry) runs its body through guard(), so that no
// C++ exception crosses into C; a failure becomes the function's failure
// result and the thread's last error message (KVALgetlasterror).
#pragma once

#include <exception>
#include <new>
#include <string>

namespace kval {

// The calling thread's last failure message.
void set_last_error(std::string message);
const std::string &last_error();

template <class R, class F>
R guard(R failure, F &&body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        set_last_error("out of memory");
    } catch (const std::exception &e) {
        set_last_error(e.what());
    } catch (...) {
        set_last_error("unexpected failure");
    }
    return failure;
}

template <class F>
void guard_void(F &&body) noexcept {
    guard(0, [&] {
        body();
        return 0;
    });
}

}  // namespace kval
