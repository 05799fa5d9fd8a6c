// The libraries' side of test control (kval/include/kvaltest.h): every
// KVAL function reports its call here and asks whether its result is
// forced. This header is the one seam between the libraries and test
// control: built with KVAL_TEST_CONTROL=1 (the build option
// VORDAPY_TEST_CONTROL, on for the test builds) the hooks are the
// functions of testctl.cpp and cost one atomic load until a test activates
// them; built with KVAL_TEST_CONTROL=0 (what users install) every hook is
// an inline function that records nothing and forces nothing, so that the
// calls compile to nothing and the libraries carry no test control at all.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#ifndef KVAL_TEST_CONTROL
#error "KVAL_TEST_CONTROL is set by the kval_testctl target: link it to use testctl/hooks.h"
#endif

namespace kval::testctl {

// One argument of a recorded call.
struct Arg {
    enum Kind { Text, Int, Ptr, SecretText } kind;
    const char *text = nullptr;
    long long num = 0;
    const void *ptr = nullptr;

    Arg(const char *s) : kind(Text), text(s) {}
    Arg(int v) : kind(Int), num(v) {}
    Arg(unsigned v) : kind(Int), num(v) {}
    Arg(const void *p) : kind(Ptr), ptr(p) {}

    // A text that may be a key (a key's text or a file's name): recorded as
    // given only when it cannot be one, else as "(withheld)".
    static Arg secret(const char *s) {
        Arg a(s);
        a.kind = SecretText;
        return a;
    }
};

#if KVAL_TEST_CONTROL

bool active();
void record(const char *function, std::initializer_list<Arg> args = {});
std::optional<int> forced(const char *function);
// A forced text result: nullopt when not forced; a forced null text is
// reported through `is_null`.
std::optional<std::string> forced_text(const char *function, bool &is_null);
// A forced annotations answer: the count and the texts.
bool forced_annotations(int &count, std::vector<std::string> &texts);

#else

inline void record(const char *, std::initializer_list<Arg> = {}) {}
inline std::optional<int> forced(const char *) { return std::nullopt; }
inline std::optional<std::string> forced_text(const char *, bool &is_null) {
    is_null = false;
    return std::nullopt;
}
inline bool forced_annotations(int &, std::vector<std::string> &) { return false; }

#endif

}  // namespace kval::testctl
