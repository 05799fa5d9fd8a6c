// What a model and the C interface learn about a solve that gave no
// answer: the irreducible infeasible subset of an infeasible problem
// (problem.iis, KVAL_PROP_PROBIIS), the entry whose NaN made the problem
// not valid (a warning on the error stream, KVAL_PROP_PROBEXPLAIN), and
// whether the model reads the outcome itself (KVAL_PROP_PROBHANDLED).
#include "tests/run_support.h"

#include <string>

namespace kval::test {
namespace {

// Two plants, three markets; `demand_topeka` and the statement `extra`
// (run before the constraints are stated) vary per test.
std::string transport(const std::string &demand_topeka, const std::string &extra, bool dist_in_supply = false) {
    return R"(
public PLANTS: set of string = {"seattle", "san-diego"};
public MARKETS: set of string = {"new-york", "chicago", "topeka"};
public capacity: array(PLANTS) of real;
public demand: array(MARKETS) of real;
public dist: array(PLANTS, MARKETS) of real;
capacity["seattle"] := 350; capacity["san-diego"] := 600;
demand["new-york"] := 325; demand["chicago"] := 300; demand["topeka"] := )" +
           demand_topeka + R"(;
dist["seattle", "new-york"] := 2.5; dist["seattle", "chicago"] := 1.7; dist["seattle", "topeka"] := 1.8;
dist["san-diego", "new-york"] := 2.5; dist["san-diego", "chicago"] := 1.8; dist["san-diego", "topeka"] := 1.4;
)" + extra + R"(
public ship: array(PLANTS, MARKETS) of decision;
public supply: array(PLANTS) of constraint;
public meet: array(MARKETS) of constraint;
for p in PLANTS do supply[p] := sum(m in MARKETS) )" +
           (dist_in_supply ? "dist[p, m] * " : "") + R"(ship[p, m] <= capacity[p]; end
for m in MARKETS do meet[m] := sum(p in PLANTS) ship[p, m] >= demand[m]; end
minimise sum(p in PLANTS, m in MARKETS) dist[p, m] * ship[p, m];
writeln(problem.status);
writeln(problem.iis);
)";
}

std::string text_property(KVALmodel m, int code) {
    KVALvalue cell;
    EXPECT_EQ(KVALgetmodprop(m, code, &cell), 0);
    return cell.s ? cell.s : "(null)";
}

using SolveOutcomes = RunFixture;

TEST_F(SolveOutcomes, AnInfeasibleProblemNamesItsConflictInTheModelAndThroughTheInterface) {
    // 950 cases of capacity against 1025 of demand: the five rows conflict.
    KVALmodel m = load(transport("400", ""));
    Outcome o = run(m);
    ASSERT_EQ(o.result, KVAL_RT_OK) << o.err;
    const std::string iis =
        "constraint supply(seattle) <= 350\nconstraint supply(san-diego) <= 600\n"
        "constraint meet(new-york) >= 325\nconstraint meet(chicago) >= 300\nconstraint meet(topeka) >= 400";
    EXPECT_EQ(o.out, "7\n" + iis + "\n");
    EXPECT_EQ(KVALgetprobstat(m), KVAL_PROBSTAT_SOLUTION | KVAL_PROBSTAT_INFEASIBLE);
    EXPECT_EQ(text_property(m, KVAL_PROP_PROBIIS), iis);
    EXPECT_EQ(text_property(m, KVAL_PROP_PROBEXPLAIN).rfind("irreducible infeasible subset from the solver's IIS search", 0),
              0u);
    // A feasible solve afterwards has no subset.
    KVALmodel ok = load(transport("275", ""));
    ASSERT_EQ(run(ok).result, KVAL_RT_OK);
    EXPECT_EQ(text_property(ok, KVAL_PROP_PROBIIS), "");
    EXPECT_EQ(text_property(ok, KVAL_PROP_PROBEXPLAIN), "");
}

TEST_F(SolveOutcomes, ANanInTheDataIsNamedWithItsEntryAndRow) {
    // inf - inf is nan; the run goes on and says which entry it was.
    KVALmodel m = load(transport("275", "dist[\"seattle\", \"chicago\"] := exp(1000) - exp(1000);", true));
    Outcome o = run(m);
    ASSERT_EQ(o.result, KVAL_RT_OK) << o.err;
    EXPECT_EQ(o.out, "27\n\n");
    EXPECT_NE(o.err.find(":17:1: run-time warning: dist[\"seattle\",\"chicago\"] is nan in supply(seattle) "
                         "(the problem was not solved)\n"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(text_property(m, KVAL_PROP_PROBEXPLAIN), "dist[\"seattle\",\"chicago\"] is nan in supply(seattle)");
}

TEST_F(SolveOutcomes, AnInvalidValueWithoutAnEntityBehindItIsNamedByItsPlaceInTheProblem) {
    struct Case {
        const char *source;
        const char *explanation;
    };
    const Case cases[] = {
        {"public x: decision; public c: constraint = x <= exp(1000) - exp(1000); minimise x;",
         "the constant term is nan in c"},
        {"public x: decision; public c: constraint = 1 <= x <= exp(1000) - exp(1000); minimise x;",
         "the upper side is nan in c"},
        {"public x: decision; x.lb := exp(1000) - exp(1000); minimise x;", "the lower bound is nan in the bounds of x"},
        {"public x: decision; public c: constraint = x <= 1; minimise exp(1000) * x;",
         "the coefficient of x is inf in the objective"},
        // A scalar real holds the NaN: it is named.
        {"public rate: real = exp(1000) - exp(1000); public x: decision; public c: constraint = rate * x <= 1; "
         "minimise x;",
         "rate is nan in c"},
    };
    for (const Case &c : cases) {
        KVALmodel m = load(c.source);
        Outcome o = run(m);
        ASSERT_EQ(o.result, KVAL_RT_OK) << o.err;
        EXPECT_EQ(KVALgetprobstat(m), KVAL_PROBSTAT_SOLUTION | KVAL_PROBSTAT_FAILED | KVAL_PROBSTAT_INVALID);
        EXPECT_EQ(text_property(m, KVAL_PROP_PROBEXPLAIN), c.explanation) << c.source;
        EXPECT_NE(o.err.find(std::string("run-time warning: ") + c.explanation), std::string::npos) << o.err;
    }
}

TEST_F(SolveOutcomes, AModelSaysThatItReadsTheOutcomeItself) {
    auto handled = [&](const std::string &source) {
        KVALmodel m = load(source);
        EXPECT_EQ(run(m).result, KVAL_RT_OK);
        KVALvalue cell;
        EXPECT_EQ(KVALgetmodprop(m, KVAL_PROP_PROBHANDLED, &cell), 0);
        return cell.i;
    };
    const std::string infeasible = "public x: decision; public c: constraint = x <= -1; minimise x;";
    EXPECT_EQ(handled(infeasible), 0);
    EXPECT_EQ(handled("problem.outcome_handled := true; " + infeasible), 1);
    EXPECT_EQ(handled("problem.outcome_handled := true; problem.outcome_handled := false; " + infeasible), 0);
}

}  // namespace
}  // namespace kval::test
