// The run fuzzers' watchdog (fuzz/bounded_run.h) must bound runs that
// solve: its terminate request has to end a solve in progress, not wait
// for the solver to finish, or a fuzz input with a hard problem would
// stall the fuzzer until its own time limit.
#include "fuzz/bounded_run.h"
#include "tests/run_support.h"

#include <chrono>

namespace kval::test {
namespace {

// A MIP of 40 binaries whose rows have no exact solution: the solver
// searches for seconds before it can prove the best split optimal.
constexpr char kHardMip[] = R"(
public a: array(1..5, 1..40) of integer;
public b: array(1..5) of integer;
private state: integer = 7;
func draw(): integer state := (state * 1103 + 12345) mod 32768; return state mod 100; end
for i in 1..5 do
  for j in 1..40 do a[i, j] := draw(); end
  b[i] := (sum(j in 1..40) a[i, j]) div 2;
end
public x: array(1..40) of decision binary;
public over: array(1..5) of decision;
public under: array(1..5) of decision;
public split: array(1..5) of constraint;
for i in 1..5 do split[i] := sum(j in 1..40) a[i, j] * x[j] + under[i] - over[i] = b[i]; end
minimise sum(i in 1..5) (over[i] + under[i]);
)";

// Tiny solves one after another for ever: the request may come during a
// solve or between two of them.
constexpr char kEndlessSolves[] = R"(
public x: decision bounds(0, 10);
public c: constraint;
public k: integer;
while true do
  k := k + 1;
  c := x <= k mod 7;
  maximise x;
end
)";

struct BoundedCase {
    const char *name;
    const char *source;
};

std::ostream &operator<<(std::ostream &o, const BoundedCase &c) { return o << c.name; }

class BoundedSolves : public RunFixture, public ::testing::WithParamInterface<BoundedCase> {};

TEST_P(BoundedSolves, EndWithStopSoonAfterTheWatchdogLimit) {
    KVALmodel m = load(GetParam().source);
    ASSERT_NE(m, nullptr);
    fuzz::BoundedRunner runner(std::chrono::milliseconds(100));
    const auto started = std::chrono::steady_clock::now();
    int code = 0;
    EXPECT_EQ(runner.run(m, &code), KVAL_RT_STOP) << Recorder::the().written("err");
    const auto took = std::chrono::steady_clock::now() - started;
    // The solver polls the request while it works: well within a second of
    // the limit, even under the sanitizers.
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    // What the stopped solve found stays with the problem.
    EXPECT_NE(KVALgetprobstat(m), KVAL_PROBSTAT_NONE);
}

const BoundedCase kBoundedCases[] = {
    {"hard_mip", kHardMip},
    {"endless_tiny_solves", kEndlessSolves},
};

INSTANTIATE_TEST_SUITE_P(Cases, BoundedSolves, ::testing::ValuesIn(kBoundedCases),
                         [](const auto &info) { return std::string(info.param.name); });

using BoundedMip = RunFixture;

TEST_F(BoundedMip, StoppedSolveIsNotFinished) {
    KVALmodel m = load(kHardMip);
    ASSERT_NE(m, nullptr);
    fuzz::BoundedRunner runner(std::chrono::milliseconds(100));
    int code = 0;
    ASSERT_EQ(runner.run(m, &code), KVAL_RT_STOP);
    EXPECT_EQ(KVALgetprobstat(m) & KVAL_PROBSTAT_RESULT_MASK, KVAL_PROBSTAT_UNFINISHED) << KVALgetprobstat(m);
}

}  // namespace
}  // namespace kval::test
