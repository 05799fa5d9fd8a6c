// A fixture for running models: compiles source text, loads it with its
// default output and error streams on the recording driver ("rec:out",
// "rec:err"), runs it and gathers the outcome.
#pragma once

#include "kval.h"
#include "tests/recorder.h"
#include "tests/support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kval::test {

struct Outcome {
    int result = -1;
    int exit_code = -1;
    std::string out, err;
};

// The NativeInterface entry at `position`, as its declared type F.
template <class F>
F ni(const KVALnifn *table, int position) {
    return reinterpret_cast<F>(table[position]);
}

// Value slots holding an integer, a real or a string pointer.
KVALvalue integer_slot(int32_t i);
KVALvalue real_slot(double r);
KVALvalue string_slot(const char *s);

// The elements of a list, with their type codes.
std::vector<std::pair<int, KVALvalue>> list_items(KVALlist list);

// A model's source and what its run gives: the run's result and what it
// writes (for a failure, a part of its message).
struct RunCase {
    const char *name;
    const char *src;
    int result;
    const char *out;
};
std::ostream &operator<<(std::ostream &o, const RunCase &c);

class RunFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Compiles and loads; the model's default output and error streams go
    // to "rec:<out>" and "rec:<err>".
    KVALmodel load(const std::string &source, const std::string &out = "out", const std::string &err = "err");
    Outcome run(KVALmodel m, const char *params = nullptr, void *user = nullptr);
    Outcome run_source(const std::string &source, const char *params = nullptr);
    // Runs c.src and checks its result and output (or message).
    void expect_run(const RunCase &c);

    Recorder &rec() { return Recorder::the(); }
    ScratchDir dir;
    std::vector<KVALmodel> loaded;
    int sources = 0;
};

}  // namespace kval::test
