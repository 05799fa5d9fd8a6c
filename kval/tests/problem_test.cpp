// Optimisation models in the language: what the compiler refuses, and
// what a run builds, solves and reports (status word, objective, solution
// values, duals, exported files).
#include "tests/run_support.h"

#include <interfaces/highs_c_api.h>

#include <cmath>
#include <fstream>

namespace kval::test {
namespace {

class ProblemErrors : public ::testing::TestWithParam<ErrorCase> {};

// These sources parse correctly and are refused for what they mean, hence the semantic code
// instead of the syntax one.
TEST_P(ProblemErrors, GiveCodeTwoWithPosition) { expect_compile_error(GetParam(), KVAL_COMP_SEMANTIC); }

constexpr char kVars[] = "public x: decision; public y: decision; public l: linear; public c: constraint;\n";

std::string with_vars(const char *rest) { return std::string(kVars) + rest; }

const std::string kErrorSources[] = {
    with_vars("l := x * y;"),
    with_vars("l := (x + 1) * (2 * y - 3);"),
    with_vars("l := sum(i in 1..3) x * y;"),
    with_vars("l := 3 / x;"),
    with_vars("l := x ^ 2;"),
    with_vars("l := prod(i in 1..3) x;"),
    with_vars("c := x * y <= 4;"),
    with_vars("if x <= 3 then end"),
    with_vars("c := x < 3;"),
    with_vars("c := x + 1;"),
    with_vars("c := x + \"a\" <= 1;"),
    with_vars("c := 1 <= x >= 2;"),
    with_vars("c := y <= x <= 2;"),
    with_vars("x := 3;"),
    with_vars("x.sol := 3;"),
    with_vars("c.dual := 1;"),
    with_vars("writeln(x.value);"),
    with_vars("writeln(problem.time_limit);"),
    with_vars("problem.status := 1;"),
    with_vars("writeln(problem);"),
    with_vars("proc q() local k: constraint = c; k := x <= 1; end"),
    with_vars("proc q() local v: decision; end"),
    with_vars("minimise \"cost\";"),
    with_vars("init from \"f\" x end"),
    with_vars("init to \"f\" l end"),
    with_vars("writeln(x);"),
    "public z: decision = 3;",
    "public b: decision binary bounds(0, 2);",
    "proc p(v: decision integer) end",
    "public ls: list of decision;",
    "public la: array(1..2) of linear;",
    "public xs: array(1..2) of decision; public ys: array(1..2) of decision; xs := ys;",
};

const ErrorCase kErrorCases[] = {
    {kErrorSources[0].c_str(), "2:8", "non-linear term: a product of two expressions with decision variables"},
    {kErrorSources[1].c_str(), "2:14", "non-linear term: a product of two expressions with decision variables"},
    {kErrorSources[2].c_str(), "2:23", "non-linear term: a product"},
    {kErrorSources[3].c_str(), "2:8", "non-linear term: a division by an expression with decision variables"},
    {kErrorSources[4].c_str(), "2:8", "non-linear term: a power"},
    {kErrorSources[5].c_str(), "2:6", "non-linear term: 'prod' of an expression with decision variables"},
    {kErrorSources[6].c_str(), "2:8", "non-linear term: a product"},
    {kErrorSources[7].c_str(), "2:6", "a comparison with decision variables is a constraint"},
    {kErrorSources[8].c_str(), "2:8", "a constraint is written lhs <= rhs"},
    {kErrorSources[9].c_str(), "2:8", "a constraint is written lhs <= rhs"},
    {kErrorSources[10].c_str(), "2:8", "operator '+' cannot combine decision and string"},
    {kErrorSources[11].c_str(), "2:13", "a ranged constraint is lo <= expression <= hi"},
    {kErrorSources[12].c_str(), "2:6", "bound of a ranged constraint is decision, expected real"},
    {kErrorSources[13].c_str(), "2:1", "cannot assign to a decision variable"},
    {kErrorSources[14].c_str(), "2:2", "only the bounds .lb and .ub and the starting value .start of a variable can be assigned"},
    {kErrorSources[15].c_str(), "2:2", "the attributes of a constraint cannot be assigned"},
    {kErrorSources[16].c_str(), "2:10", "unknown attribute 'value' of a decision variable (sol, redcost, lb, ub, start, cost_lo, cost_hi)"},
    {kErrorSources[17].c_str(), "2:16", "problem.time_limit is a solver setting"},
    {kErrorSources[18].c_str(), "2:8", "problem.status cannot be assigned"},
    {kErrorSources[19].c_str(), "2:9", "'problem' has attributes only"},
    {kErrorSources[20].c_str(), "2:35", "a constraint is stated on an entity"},
    {kErrorSources[21].c_str(), "2:16", "a local decision needs a value"},
    {kErrorSources[22].c_str(), "2:10", "the objective is a number or a linear expression, not string"},
    {kErrorSources[23].c_str(), "2:15", "decision variables and constraints get their values from a solve"},
    {kErrorSources[24].c_str(), "2:13", "a linear expression cannot be exchanged as data"},
    {kErrorSources[25].c_str(), "2:9", "cannot write a value of type decision"},
    {kErrorSources[26].c_str(), "1:22", "a decision variable has no initial value"},
    {kErrorSources[27].c_str(), "1:11", "a binary variable has the bounds 0 and 1"},
    {kErrorSources[28].c_str(), "1:11", "the kind and bounds of decision variables are given where an entity is declared"},
    {kErrorSources[29].c_str(), "1:20", "a list cannot hold decision values"},
    {kErrorSources[30].c_str(), "1:27", "an array cannot hold linear expressions"},
    {kErrorSources[31].c_str(), "1:73", "cannot assign to an array of decision values"},
};

INSTANTIATE_TEST_SUITE_P(Table, ProblemErrors, ::testing::ValuesIn(kErrorCases));

// The transportation problem of two plants and three markets (freight 90
// per case and thousand miles): cost 153.675 at the optimum.
constexpr char kTransport[] = R"(
public PLANTS: set of string = {"seattle", "san-diego"};
public MARKETS: set of string = {"new-york", "chicago", "topeka"};
public capacity: array(PLANTS) of real;
public demand: array(MARKETS) of real;
public dist: array(PLANTS, MARKETS) of real;
capacity["seattle"] := 350; capacity["san-diego"] := 600;
demand["new-york"] := 325; demand["chicago"] := 300; demand["topeka"] := 275;
dist["seattle", "new-york"] := 2.5; dist["seattle", "chicago"] := 1.7; dist["seattle", "topeka"] := 1.8;
dist["san-diego", "new-york"] := 2.5; dist["san-diego", "chicago"] := 1.8; dist["san-diego", "topeka"] := 1.4;
public ship: array(PLANTS, MARKETS) of decision;
public supply: array(PLANTS) of constraint;
public meet: array(MARKETS) of constraint;
for p in PLANTS do supply[p] := sum(m in MARKETS) ship[p, m] <= capacity[p]; end
for m in MARKETS do meet[m] := sum(p in PLANTS) ship[p, m] >= demand[m]; end
public cost: linear = sum(p in PLANTS, m in MARKETS) 90 * dist[p, m] / 1000 * ship[p, m];
minimise cost;
writeln(problem.status, " ", problem.objval, " ", cost.sol);
for p in PLANTS, m in MARKETS | ship[p, m].sol > 0 do writeln(p, "-", m, " ", ship[p, m].sol); end
writeln(meet["new-york"].dual, " ", supply["seattle"].slack, " ", supply["seattle"].activity);
)";

using Problems = RunFixture;

TEST_F(Problems, TransportationProblemSolvesToItsKnownOptimum) {
    KVALmodel m = load(kTransport);
    Outcome o = run(m);
    ASSERT_EQ(o.result, KVAL_RT_OK) << o.err;
    // The cost adds up as 0.09 * (300 * 1.7 + 325 * 2.5 + 275 * 1.4) = 153.675. Both plants are
    // 2.5 from new-york, so moving up to 50 of its cases to seattle costs the same; the text pins
    // the one optimal plan that the solver returns. One more case for new-york costs 0.09 * 2.5 =
    // 0.225, its dual, and seattle keeps 350 - 300 = 50 in slack.
    EXPECT_EQ(o.out,
              "3 153.675 153.675\n"
              "seattle-chicago 300\nsan-diego-new-york 325\nsan-diego-topeka 275\n"
              "0.225 50 300\n");
    // The status is a set of bits, one for an available solution and one for its optimality;
    // together they are the 3 that the model printed.
    EXPECT_EQ(KVALgetprobstat(m), KVAL_PROBSTAT_SOLUTION | KVAL_PROBSTAT_OPTIMAL);
    EXPECT_NEAR(KVALgetobjval(m), 153.675, 1e-9);
    // Entries read as reals through the type's read-as type.
    KVALvalue v;
    int type = KVALfindident(m, "ship", &v);
    // A type code combines the structure and the element type as bits, so both are checked in one
    // comparison.
    EXPECT_EQ(type, KVAL_STRUCT_ARRAY | KVAL_BASE_DECISION);
    int read_as = 0;
    // The host learns here how to interpret an element's pointer: a decision variable's entry is
    // read as a real, which is what allows the cast to double below.
    EXPECT_EQ(KVALgettypeprop(m, KVAL_BASE_DECISION, KVAL_TYPEPROP_READAS, &read_as), 0);
    EXPECT_EQ(read_as, KVAL_BASE_REAL);
    int positions[2] = {0, 0};
    // An entry counts as true when it exists, not when its value differs from zero: the first one
    // found is seattle to new-york, whose value is 0.
    ASSERT_EQ(KVALgetfirstarrtruentry(static_cast<KVALarray>(v.ref), positions), 0);
    KVALvalue entry;
    ASSERT_EQ(KVALgetarrval(static_cast<KVALarray>(v.ref), positions, &entry), 0);
    EXPECT_EQ(*static_cast<const double *>(entry.ref), 0.0);  // seattle to new-york ships nothing
    // Reset drops the problem.
    EXPECT_EQ(KVALresetmod(m), 0);
    // The results go together with the problem, so the status returns to none and there is nothing
    // left to export in the next call.
    EXPECT_EQ(KVALgetprobstat(m), KVAL_PROBSTAT_NONE);
    EXPECT_EQ(KVALexportprob(m, nullptr, dir.file("none.lp").c_str(), nullptr), KVAL_ERR_UNSUPPORTED);
}

TEST_F(Problems, ExportedFilesSolveToTheSameOptimum) {
    KVALmodel m = load(kTransport);
    ASSERT_EQ(run(m).result, KVAL_RT_OK);
    for (const char *name : {"t.lp", "t.mps"}) {
        // Both calls pass the same null arguments, so the ending of the file name is all that
        // tells the two formats apart.
        ASSERT_EQ(KVALexportprob(m, nullptr, dir.file(name).c_str(), nullptr), 0) << name;
        // A separate solver instance reads the file, so the check depends on nothing but what was
        // written. The instance belongs to the test and is released by Highs_destroy.
        void *h = Highs_create();
        Highs_setBoolOptionValue(h, "output_flag", 0);
        ASSERT_EQ(Highs_readModel(h, dir.file(name).c_str()), 0) << name;
        ASSERT_EQ(Highs_run(h), 0);
        // The tolerance is wider than for the direct result because the coefficients have passed
        // through text.
        EXPECT_NEAR(Highs_getObjectiveValue(h), 153.675, 1e-6) << name;
        Highs_destroy(h);
    }
    std::ifstream lp(dir.file("t.lp"));
    std::string text((std::istreambuf_iterator<char>(lp)), std::istreambuf_iterator<char>());
    // Rows carry the names of their entities into the file, which keeps an exported problem
    // readable.
    EXPECT_NE(text.find("supply"), std::string::npos);
    // A path that cannot be opened and a path that is null are different errors: the first is a
    // failure of input or output, the second a wrong argument.
    EXPECT_EQ(KVALexportprob(m, nullptr, dir.file("no/such/folder/t.lp").c_str(), nullptr), KVAL_ERR_IO);
    EXPECT_EQ(KVALexportprob(m, nullptr, nullptr, nullptr), KVAL_ERR_ARG);
}

TEST_F(Problems, ColumnsAreNamedAfterTheirEntriesHoweverTheyWereMade) {
    // A dense array's columns are made at its declaration; an entry its
    // index set gained later, and a sparse array's entry, when first used.
    KVALmodel m = load(
        "public R: range = 1..2; public K: set of real = {0.5, 2.0}; public S: set of string = {\"a b\"};\n"
        "public y: array(R, K, S) of decision; public z: sparse array(K, R) of decision;\n"
        "public w: array(S) of decision; include(S, \"c\");\n"
        "public A: set of (string, real) = {(\"p q\", 0.5), (\"r\", 2.0)};\n"
        "public v: array(A) of decision; public u: array(A) of decision;\n"
        "public c: constraint = sum(r in R, k in K) y[r, k, \"a b\"] + z[2.0, 1] + w[\"c\"]\n"
        "  + v[\"r\", 2.0] + u[\"p q\", 0.5] + v[\"p q\", 0.5] <= 1;\n"
        "maximise z[2.0, 1];");
    ASSERT_EQ(run(m).result, KVAL_RT_OK);
    ASSERT_EQ(KVALexportprob(m, nullptr, dir.file("names.mps").c_str(), nullptr), 0);
    void *h = Highs_create();
    Highs_setBoolOptionValue(h, "output_flag", 0);
    ASSERT_EQ(Highs_readModel(h, dir.file("names.mps").c_str()), 0);
    // MPS names cannot hold a blank: it is written as '_'.
    const char *expected[] = {"y(1,0.5,a_b)", "y(1,2,a_b)", "y(2,0.5,a_b)", "y(2,2,a_b)", "w(a_b)",     "z(2,1)",
                              "w(c)",         "v(r,2)",     "u(p_q,0.5)",   "v(p_q,0.5)"};
    ASSERT_EQ(Highs_getNumCol(h), HighsInt(std::size(expected)));
    for (HighsInt c = 0; c < HighsInt(std::size(expected)); ++c) {
        HighsInt found = -1;
        EXPECT_EQ(Highs_getColByName(h, expected[c], &found), 0) << expected[c];
        EXPECT_EQ(found, c) << expected[c];
    }
    Highs_destroy(h);
}

// Joins the fixture, which loads and runs models, with the parameter interface; TestWithParam
// cannot be used here because it brings a Test base of its own.
class ProblemRuns : public RunFixture, public ::testing::WithParamInterface<RunCase> {};

TEST_P(ProblemRuns, WriteWhatTheyComputed) { expect_run(GetParam()); }

const RunCase kRunCases[] = {
    {"restated_row_replaces_the_old_one",
     "public x: decision; public c: constraint; c := x <= 5; c := x <= 3; maximise x;\n"
     "writeln(x.sol, \" \", c.activity);",
     KVAL_RT_OK, "3 3\n"},
    {"ranged_rows_both_ways",
     "public x: decision free; public lo: constraint; public hi: constraint;\n"
     "lo := -2 <= 2 * x <= 8; hi := 10 >= x + 1 >= -4; minimise x; write(x.sol); maximise x; writeln(\" \", x.sol);",
     KVAL_RT_OK, "-1 4\n"},
    {"bounds_set_and_read",
     "public x: decision integer bounds(-5, 10); x.ub := 2.5; writeln(x.lb, \" \", x.ub); maximise x; writeln(x.sol);",
     KVAL_RT_OK, "-5 2.5\n2\n"},
    {"binary_bounds_stay_within_0_and_1",
     "public b: decision binary; b.ub := 7; writeln(b.lb, \" \", b.ub);", KVAL_RT_OK, "0 1\n"},
    {"sparse_entries_come_into_being_on_first_use",
     "public xs: sparse array(1..100) of decision bounds(0, 1); public c: constraint;\n"
     "c := xs[3] + xs[7] <= 1.5; maximise xs[3] + 2 * xs[7]; writeln(size(xs), \" \", xs[7].sol, \" \", xs[3].sol);",
     KVAL_RT_OK, "2 1 0.5\n"},
    {"linear_values_and_routines",
     "public x: decision; public y: decision;\n"
     "func twice(e: linear): linear return 2 * e; end\n"
     "private l: linear = x - y / 2; private k: linear = twice(l) + 1;\n"
     "public c: constraint = k <= 9; public d: constraint = y = 4; maximise x; writeln(x.sol, \" \", k.sol);",
     KVAL_RT_OK, "6 9\n"},
    {"product_through_a_constant_linear_value",
     "public x: decision; private three: linear = 3; private l: linear = three * x * three / three;\n"
     "public c: constraint = l <= 6; maximise x; writeln(x.sol);",
     KVAL_RT_OK, "2\n"},
    {"non_linear_product_at_run_time",
     "public x: decision; private a: linear = x + 1; private b: linear = a * a;",
     KVAL_RT_ERROR, ".vd:1:70: run-time error: non-linear term: a product of two expressions with decision variables"},
    {"division_by_variables_at_run_time",
     "public x: decision; private a: linear = x; private b: linear = 1 / a;",
     KVAL_RT_ERROR, "non-linear term: a division by an expression with decision variables"},
    {"division_by_a_zero_linear_value", "private z: linear; private b: linear = 1 / z;", KVAL_RT_MATHERR, "division by zero"},
    {"attribute_of_a_constraint_never_stated",
     "public cs: array(1..2) of constraint; writeln(cs[1].dual);", KVAL_RT_NULLREF, "the constraint has not been stated"},
    {"variable_entries_of_an_index_set_grown_later",
     "public S: set of integer = {1}; public v: array(S) of decision bounds(0, 4); include(S, 2);\n"
     "maximise v[1] + v[2]; writeln(size(v), \" \", problem.objval);", KVAL_RT_OK, "2 8\n"},
    {"status_words",
     "public x: decision; public c: constraint = x >= 2; minimise x; write(problem.status);\n"
     "c := x <= -1; minimise x; write(\" \", problem.status);\n"
     "c := x >= 0; maximise x; writeln(\" \", problem.status);",
     KVAL_RT_OK, "3 7 9\n"},  // infeasible and unbounded: a result, no solution values
    {"no_problem_no_status", "writeln(problem.status, \" \", problem.objval);", KVAL_RT_OK, "-1 0\n"},
    // An objective without a variable is a constant: solved, optimal at its value.
    {"constant_objective_is_optimal_at_its_value",
     "minimise 3; writeln(problem.status, \" \", problem.objval, \" \", problem.outcome);\n"
     "maximise -2.5; writeln(problem.status, \" \", problem.objval);",
     KVAL_RT_OK, "3 3 optimal\n3 -2.5\n"},
    {"loops_with_conditions_over_several_indices",
     "for i in 1..4 | i mod 2 = 0, j in 1..i | j > 1 do write(i, j, \" \"); end writeln;",
     KVAL_RT_OK, "22 42 43 44 \n"},
};

// The names become parts of test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ProblemRuns, ::testing::ValuesIn(kRunCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Problems, NanCoefficientMakesTheMatrixInvalid) {
    // inf - inf is nan
    KVALmodel m = load("public x: decision; public c: constraint = (exp(1000) - exp(1000)) * x <= 1; maximise x;");
    Outcome o = run(m);
    ASSERT_EQ(o.result, KVAL_RT_OK) << o.err;
    // Failed (a result, no solution values), the matrix not valid; the
    // run goes on with a warning that names the coefficient.
    EXPECT_EQ(KVALgetprobstat(m), KVAL_PROBSTAT_INVALID | KVAL_PROBSTAT_FAILED | KVAL_PROBSTAT_SOLUTION);
    EXPECT_NE(o.err.find(".vd:1:78: run-time warning: the coefficient of x is nan in c (the problem was not solved)"),
              std::string::npos)
        << o.err;
}

TEST_F(Problems, SolverSettingsFromTheParameterText) {
    // Settings are key=value pairs separated by commas. Each has a different kind of value, a
    // number, a count, a boolean and a fraction, so all these conversions are exercised in one
    // run.
    Outcome o = run_source("public x: decision; public c: constraint = x <= 1; maximise x; writeln(x.sol);",
                           "solver.time_limit=5,solver.threads=1,solver.presolve=false,solver.mip_gap=0.01");
    EXPECT_EQ(o.result, KVAL_RT_OK) << o.err;
    EXPECT_EQ(o.out, "1\n");
    // This model never solves anything, so the error shows that settings are checked even when no
    // solver is needed.
    Outcome bad = run_source("writeln(1);", "solver.speed=5");
    EXPECT_EQ(bad.result, KVAL_RT_ERROR);
    EXPECT_NE(bad.err.find("unknown solver setting 'solver.speed'"), std::string::npos) << bad.err;
    // Here the name is known but the value does not fit; the message names the setting, the
    // expected type and the text that was given.
    Outcome wrong = run_source("writeln(1);", "solver.threads=many");
    EXPECT_NE(wrong.err.find("solver.threads is an integer, not 'many'"), std::string::npos) << wrong.err;
}

TEST_F(Problems, SolverLogGoesToTheOutputStream) {
    // Without problem.log the solver must stay silent, since its text would mix with what the
    // model writes.
    Outcome quiet = run_source("public x: decision; public c: constraint = x <= 1; maximise x;");
    EXPECT_EQ(quiet.out, "");
    // The log is switched on before the objective statement, because that statement is what starts
    // the solve.
    Outcome o = run_source("problem.log := true; public x: decision; public c: constraint = x <= 1; maximise x;");
    ASSERT_EQ(o.result, KVAL_RT_OK) << o.err;
    // The model writes nothing itself, so whatever arrives is the solver's log. Its wording
    // belongs to the solver, so only a line break and a minimum length are required.
    EXPECT_NE(o.out.find('\n'), std::string::npos);
    EXPECT_GT(o.out.size(), 20u) << o.out;
}

}  // namespace
}  // namespace kval::test
