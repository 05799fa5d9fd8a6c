// The libraries' side of test control (kval/include/kvaltest.h): every
// KVAL function reports its call here and asks whether its result is
// forced. All of it costs one atomic load until a test activates it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace kval::testctl {

// One argument of a recorded call.
struct Arg {
    enum Kind { Text, Int, Ptr } kind;
    const char *text = nullptr;
    long long num = 0;
    const void *ptr = nullptr;

    Arg(const char *s) : kind(Text), text(s) {}
    Arg(int v) : kind(Int), num(v) {}
    Arg(unsigned v) : kind(Int), num(v) {}
    Arg(const void *p) : kind(Ptr), ptr(p) {}
};

bool active();
void record(const char *function, std::initializer_list<Arg> args = {});
std::optional<int> forced(const char *function);
// A forced text result: nullopt when not forced; a forced null text is
// reported through `is_null`.
std::optional<std::string> forced_text(const char *function, bool &is_null);
// A forced annotations answer: the count and the texts.
bool forced_annotations(int &count, std::vector<std::string> &texts);

}  // namespace kval::testctl
