// Quadratic objectives in the language: where the compiler takes a product
// of two expressions with variables (an objective only) and where it
// refuses one, what a run solves and reports, and the problems the solver
// cannot solve, refused with their reason.
#include "tests/run_support.h"

#include <interfaces/highs_c_api.h>

#include <fstream>
#include <iterator>

namespace kval::test {
namespace {

constexpr char kVars[] =
    "public x: decision free; public y: decision free; public l: linear; public c: constraint;\n";

std::string with_vars(const char *rest) { return std::string(kVars) + rest; }

const std::string kErrorSources[] = {
    with_vars("l := x * y;"),
    with_vars("c := 2 * x * y <= 4;"),
    with_vars("func f(e: linear): linear return e; end minimise f(x * y);"),
    with_vars("public xs: array(1..3) of decision; minimise sum(i in 1..3 | xs[i] * x >= 0) xs[i];"),
    with_vars("minimise x * y * x;"),
    with_vars("minimise (x * y) ^ 2;"),
    with_vars("minimise x ^ 3;"),
    with_vars("minimise 1 / (x * y);"),
    with_vars("minimise prod(i in 1..2) x * y;"),
    with_vars("minimise x * y <= 3;"),
    with_vars("minimise x * x + \"a\";"),
    with_vars("minimise (x * x + y) * x;"),
};

const ErrorCase kErrorCases[] = {
    {kErrorSources[0].c_str(), "2:8",
     "non-linear term: a product of two expressions with decision variables (a quadratic term is allowed only in the "
     "objective of minimise or maximise)"},
    {kErrorSources[1].c_str(), "2:12", "non-linear term: a product of two expressions with decision variables (a quadratic"},
    {kErrorSources[2].c_str(), "2:54", "(a quadratic term is allowed only in the objective of minimise or maximise)"},
    {kErrorSources[3].c_str(), "2:68", "(a quadratic term is allowed only in the objective"},
    {kErrorSources[11].c_str(), "2:22", "non-linear term: a product of a quadratic expression and an expression with"},
    {kErrorSources[4].c_str(), "2:16",
     "non-linear term: a product of a quadratic expression and an expression with decision variables"},
    {kErrorSources[5].c_str(), "2:18", "non-linear term: a power of a quadratic expression"},
    {kErrorSources[6].c_str(), "2:12", "non-linear term: a power of an expression with decision variables"},
    {kErrorSources[7].c_str(), "2:12", "non-linear term: a division by an expression with decision variables"},
    {kErrorSources[8].c_str(), "2:10", "non-linear term: 'prod' of an expression with decision variables"},
    {kErrorSources[9].c_str(), "2:16", "operator '<=' cannot take a quadratic expression"},
    {kErrorSources[10].c_str(), "2:16", "operator '+' cannot combine quadratic and string"},
};

class QuadraticErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(QuadraticErrors, GiveCodeTwoWithPosition) { expect_compile_error(GetParam(), KVAL_COMP_SEMANTIC); }

INSTANTIATE_TEST_SUITE_P(Table, QuadraticErrors, ::testing::ValuesIn(kErrorCases));

class QuadraticRuns : public RunFixture, public ::testing::WithParamInterface<RunCase> {};

TEST_P(QuadraticRuns, WriteWhatTheyComputed) { expect_run(GetParam()); }

// The values of x and y and the objective, to four places.
#define SHOW_XY_OBJ "writeln(str(x.sol, 0, 4), \" \", str(y.sol, 0, 4), \" \", str(problem.objval, 0, 4));"

const RunCase kRunCases[] = {
    // (x - 3)^2 + (y - 2)^2 + x y: gradient 0 at x = 8/3, y = 2/3, value 33/9.
    {"convex_optimum", "public x: decision free; public y: decision free;\n"
                       "minimise (x - 3)^2 + (y - 2)^2 + x * y;\n" SHOW_XY_OBJ "writeln(problem.status);",
     KVAL_RT_OK, "2.6667 0.6667 3.6667\n3\n"},
    {"maximise_concave", "public x: decision; public y: decision;\n"
                         "maximise 10 * x - x^2 - 2 * y * y + 4 * y;\n" SHOW_XY_OBJ,
     KVAL_RT_OK, "5.0000 1.0000 27.0000\n"},
    // x^2 + y^2 with x + y >= 2: x = y = 1, and the row's dual is 2.
    {"constrained_with_its_dual", "public x: decision free; public y: decision free;\n"
                                  "public c: constraint = x + y >= 2; minimise x^2 + y^2;\n" SHOW_XY_OBJ
                                  "writeln(str(c.dual, 0, 4), \" \", c.activity);",
     KVAL_RT_OK, "1.0000 1.0000 2.0000\n2.0000 2\n"},
    // (x - y)^2 is only semidefinite: accepted. x = 7/8, y = 9/8.
    {"semidefinite_accepted", "public x: decision; public y: decision;\n"
                              "public c: constraint = x + y = 2; minimise (x - y)^2 + x;\n" SHOW_XY_OBJ,
     KVAL_RT_OK, "0.8750 1.1250 0.9375\n"},
    {"sum_aggregate_with_numbers", "public A: range = 1..3; public x: decision; public y: decision;\n"
                                   "public t: array(A) of real; t[1] := 1; t[2] := 2; t[3] := 6;\n"
                                   "public v: array(A) of decision free;\n"
                                   "minimise sum(i in A) (v[i] - t[i])^2 / 2 + sum(i in A, j in A | i < j) 0 * v[i] * v[j];\n"
                                   "writeln(str(v[1].sol, 0, 4), \" \", str(v[3].sol, 0, 4), \" \", str(problem.objval, 0, 4));",
     KVAL_RT_OK, "1.0000 6.0000 0.0000\n"},
    // Over the pairs of a compound set: a^2 + a b + 2 b^2 with a + b = 1.
    {"sum_over_a_compound_set",
     "public A: set of string = {\"a\", \"b\"};\n"
     "public PAIRS: set of (string, string) = {(\"a\", \"a\"), (\"a\", \"b\"), (\"b\", \"b\")};\n"
     "public q: array(PAIRS) of real; q[\"a\", \"a\"] := 1; q[\"a\", \"b\"] := 1; q[\"b\", \"b\"] := 2;\n"
     "public w: array(A) of decision free; public c: constraint = w[\"a\"] + w[\"b\"] = 1;\n"
     "minimise sum((i, j) in PAIRS) q[i, j] * w[i] * w[j];\n"
     "writeln(str(w[\"a\"].sol, 0, 4), \" \", str(w[\"b\"].sol, 0, 4), \" \", str(problem.objval, 0, 4));",
     KVAL_RT_OK, "0.7500 0.2500 0.8750\n"},
    // Terms that cancel leave a linear problem, which may be integer.
    {"cancelling_terms_leave_a_linear_problem", "public x: decision integer bounds(1, 3); public y: decision;\n"
                                                "minimise x * y - y * x + x;\n" SHOW_XY_OBJ,
     KVAL_RT_OK, "1.0000 0.0000 1.0000\n"},
    {"product_of_linear_values", "public x: decision free; public y: decision; private a: linear = x - 1;\n"
                                 "private k: linear = 3; minimise a * a + k * y * y + 2;\n" SHOW_XY_OBJ,
     KVAL_RT_OK, "1.0000 0.0000 2.0000\n"},
    // The next solve without a quadratic part is linear again.
    {"linear_solve_after_a_quadratic_one", "public x: decision; public y: decision bounds(0, 4);\n"
                                           "minimise x^2 - 2 * x + y; write(str(x.sol, 0, 4), \" \");\n"
                                           "minimise x + y; writeln(problem.status, \" \", x.sol, \" \", problem.objval);",
     KVAL_RT_OK, "1.0000 3 0 0\n"},
    {"non_convex_refused", "public x: decision bounds(-10, 10); public y: decision bounds(-10, 10);\n"
                           "public c: constraint = x + y = 1; minimise x^2 + 4 * x * y + y^2;",
     KVAL_RT_ERROR, "the quadratic objective is not convex: the solver minimises convex quadratic objectives only"},
    {"maximise_convex_refused", "public x: decision bounds(0, 1); maximise x^2;",
     KVAL_RT_ERROR, "the quadratic objective is not concave: the solver maximises concave quadratic objectives only"},
    {"integer_refused", "public x: decision integer bounds(0, 5); public y: decision; minimise x^2 + y^2 - 3 * x;",
     KVAL_RT_ERROR, "a quadratic objective with integer or binary variables: the solver solves quadratic objectives "
                    "of continuous variables only"},
    {"binary_elsewhere_refused", "public b: decision binary; public y: decision; public c: constraint = y + b >= 1;\n"
                                 "minimise y^2;",
     KVAL_RT_ERROR, "a quadratic objective with integer or binary variables"},
    {"cubic_through_a_linear_value", "public x: decision; private a: linear = x; minimise x * x * a;",
     KVAL_RT_ERROR, ".vd:1:59: run-time error: non-linear term: a product of a quadratic expression and an "
                    "expression with decision variables"},
    // 4097^2 pairs of terms: refused before any is made.
    {"too_many_quadratic_terms", "public v: array(1..4097) of decision; private s: linear = sum(i in 1..4097) v[i];\n"
                                 "minimise s * s;",
     KVAL_RT_ERROR, "a quadratic expression of more than 2^24 terms"},
    {"quadratic_through_a_linear_value_outside_an_objective",
     "public x: decision; private a: linear = x; private b: linear = a * a;",
     KVAL_RT_ERROR, "(a quadratic term is allowed only in the objective of minimise or maximise)"},
};

INSTANTIATE_TEST_SUITE_P(Table, QuadraticRuns, ::testing::ValuesIn(kRunCases),
                         [](const auto &info) { return std::string(info.param.name); });

using Quadratic = RunFixture;

TEST_F(Quadratic, RefusedProblemFailsWithNoSolution) {
    KVALmodel m = load("public x: decision bounds(0, 1); public y: decision; minimise x * y;");
    Outcome o = run(m);
    EXPECT_EQ(o.result, KVAL_RT_ERROR) << o.err;
    EXPECT_EQ(KVALgetprobstat(m), 0x0B);  // failed: the result bit, no solution values
    EXPECT_EQ(KVALgetobjval(m), 0.0);
}

TEST_F(Quadratic, ExportedFilesKeepTheQuadraticPart) {
    KVALmodel m = load("public x: decision free; public y: decision;\n"
                       "public c: constraint = x + y >= 1;\n"
                       "minimise (x - 3)^2 + (y - 2)^2 + x * y;");
    Outcome o = run(m);
    ASSERT_EQ(o.result, KVAL_RT_OK) << o.err;
    for (const char *name : {"q.lp", "q.mps"}) {
        ASSERT_EQ(KVALexportprob(m, nullptr, dir.file(name).c_str(), nullptr), 0) << name;
        void *h = Highs_create();
        Highs_setBoolOptionValue(h, "output_flag", 0);
        ASSERT_EQ(Highs_readModel(h, dir.file(name).c_str()), 0) << name;
        ASSERT_EQ(Highs_run(h), 0) << name;
        EXPECT_NEAR(Highs_getObjectiveValue(h), 33.0 / 9.0, 1e-6) << name;
        EXPECT_NEAR(Highs_getObjectiveValue(h), KVALgetobjval(m), 1e-6) << name;
        Highs_destroy(h);
    }
}

TEST_F(Quadratic, ObjectiveStatedWithoutSolvingIsExportedUnchecked) {
    // Not convex: a solve would refuse it; stated only, it is exported.
    KVALmodel m = load("public x: decision bounds(0, 1); public y: decision bounds(0, 1);\n"
                       "problem.solve := false; minimise x * y + x;");
    Outcome o = run(m);
    ASSERT_EQ(o.result, KVAL_RT_OK) << o.err;
    EXPECT_EQ(KVALgetprobstat(m), 0);
    ASSERT_EQ(KVALexportprob(m, nullptr, dir.file("stated.mps").c_str(), nullptr), 0);
    std::ifstream in(dir.file("stated.mps"));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("QUADOBJ\n    x         y         1\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace kval::test
