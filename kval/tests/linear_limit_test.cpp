// The limit of a linear expression (2^24 terms), wherever it grows: a term
// appended by a sum, and an expression added to another (or to itself). An
// expression at the limit is taken; one term more ends the run with ERROR
// and the documented message. The limits of a problem's variables and
// constraints (2^26 each) take gigabytes to reach and are not run here.
#include "tests/run_support.h"

#include <string>

namespace kval::test {
namespace {

using LinearLimit = RunFixture;

constexpr int kLimit = 1 << 24;
const char *const kTooLong = "a linear expression of more than 2^24 terms";

void expect_limit(const Outcome &o, bool over) {
    if (!over) {
        EXPECT_EQ(o.result, KVAL_RT_OK) << o.err;
        EXPECT_EQ(o.out, "done\n");
    } else {
        EXPECT_EQ(o.result, KVAL_RT_ERROR);
        EXPECT_NE(o.err.find(std::string("run-time error: ") + kTooLong), std::string::npos) << o.err;
        EXPECT_EQ(o.out, "");
    }
}

TEST_F(LinearLimit, ASumStopsAtTheLimit) {
    KVALmodel m = load(
        "param N = 1;\n"
        "public x: decision;\n"
        "public l: linear;\n"
        "l := sum(i in 1..N) x;\n"
        "writeln(\"done\");\n");
    for (int n : {kLimit, kLimit + 1}) {
        rec().reset();
        std::string params = "N=" + std::to_string(n);
        expect_limit(run(m, params.c_str()), n > kLimit);
    }
}

TEST_F(LinearLimit, AnExpressionAddedToItselfStopsAtTheLimit) {
    KVALmodel m = load(
        "param EXTRA = 0;\n"
        "public x: decision;\n"
        "public l: linear;\n"
        "l := x;\n"
        "for k in 1..24 do l := l + l; end\n"
        "if EXTRA = 1 then l := l + x; end\n"
        "writeln(\"done\");\n");
    expect_limit(run(m, "EXTRA=0"), false);
    rec().reset();
    expect_limit(run(m, "EXTRA=1"), true);
}

}  // namespace
}  // namespace kval::test
