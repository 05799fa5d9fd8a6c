// Small problems on which the solver's own checks used to end the whole
// process (an assertion): each must solve, and to the right answer.
#include "tests/run_support.h"

namespace kval::test {
namespace {

struct SolveCase {
    const char *name;
    const char *src;
    const char *out;
};

std::ostream &operator<<(std::ostream &o, const SolveCase &c) { return o << c.name; }

class SolverGuard : public RunFixture, public ::testing::WithParamInterface<SolveCase> {};

TEST_P(SolverGuard, SolvesToTheRightAnswer) {
    Outcome o = run_source(GetParam().src);
    ASSERT_EQ(o.result, KVAL_RT_OK) << o.err;
    EXPECT_EQ(o.out, GetParam().out);
}

const SolveCase kSolveCases[] = {
    // Rows whose terms cancel out: a matrix with rows and no entry.
    {"integer_problem_whose_rows_hold_no_variable",
     "public x: decision integer bounds(0, 3); public c: constraint = x - x <= 1;\n"
     "public d: constraint = 0 * x >= -2; maximise 2 * x;\n"
     "writeln(problem.status, \" \", problem.objval, \" \", x.sol, \" \", c.activity, \" \", d.dual);",
     "3 6 3 0 0\n"},
    {"integer_problem_with_an_unsatisfiable_constant_row",
     "public x: decision binary; public c: constraint = 0 * x >= 2; maximise x; writeln(problem.status);",
     "7\n"},
    // A knapsack whose presolved search restarts: 13.5 with items 1 to 3 and n = 1.
    {"integer_problem_solved_with_presolve",
     "problem.presolve := true;\n"
     "public take: array(1..4) of decision binary; public n: decision integer bounds(0, 3);\n"
     "public room: constraint = take[1] + 2 * take[2] + 3 * take[3] + 4 * take[4] + 3 * n <= 9;\n"
     "maximise 4 * take[1] + 5 * take[2] + 3 * take[3] + 4 * take[4] + 1.5 * n;\n"
     "writeln(problem.status, \" \", problem.objval, \" \", n.sol, \" \", take[4].sol);",
     "3 13.5 1 0\n"},
    // A big-M pair with unbounded continuous variables: the solver's
    // feasibility jump heuristic led its conflict analysis to an assertion.
    {"big_m_pair_with_unbounded_continuous_variables",
     "public x1: decision; public x2: decision; public open1: decision binary; public open2: decision binary;\n"
     "public a: constraint = x1 <= 100 * open1; public b: constraint = x2 <= 100 * open2;\n"
     "public p: constraint = open1 + open2 <= 1; public c: constraint = x1 + x2 <= 5;\n"
     "maximise x1 + 2 * x2 - open1 - 3 * open2;\n"
     "writeln(problem.status, \" \", abs(problem.objval - 7) < 1e-6, \" \", abs(x2.sol - 5) < 1e-6);",
     "3 true true\n"},
    // Two objective terms unbounded in the improving direction (y below, z
    // above): the solver's conflict analysis of objective bounds failed an
    // assertion. Optimum at x = 6, y = -2, z = 13/3.
    {"mip_with_two_objective_terms_unbounded_in_the_improving_direction",
     "public x: decision integer bounds(5, infinity); public y: decision integer free; public z: decision;\n"
     "public a: constraint = -4 * x + 6 * z <= 2; public b: constraint = 7 * x + 5 * y >= 28;\n"
     "public c: constraint = 3 * x <= 19; minimise 5 * y - z;\n"
     "writeln(problem.status, \" \", abs(problem.objval + 43 / 3) < 1e-6, \" \", x.sol, \" \", y.sol, \" \", b.activity);",
     "3 true 6 -2 32\n"},
    // Integer variables missing a bound and two equality rows: presolve
    // inside the solver's MIP search found a subproblem "unbounded or
    // infeasible" and failed an assertion settling it. The optimum, -10,
    // is a plateau along x4 (checked by enumeration), which the search does
    // not close: it ends at the node limit with the optimum found.
    {"mip_with_integer_variables_missing_a_bound_and_equality_rows",
     "public x0: decision integer free; public x1: decision integer bounds(0, 3); public x2: decision free;\n"
     "public x3: decision integer bounds(1, 1); public x4: decision integer bounds(-infinity, 6);\n"
     "public x5: decision integer bounds(2, infinity); public x6: decision integer free;\n"
     "public r0: constraint = -7 * x1 - 7 * x2 - 9 * x3 - 9 * x5 - 7 * x6 = -26;\n"
     "public r1: constraint = -9 * x2 - 3 * x4 - 3 * x5 = -3;\n"
     "problem.node_limit := 1000; maximise 3 * x1 + 5 * x2 + 2 * x3 + 2 * x4 - 4 * x5 - x6;\n"
     "writeln(problem.status = 3 or problem.status = 5, \" \", abs(problem.objval + 10) < 1e-6, \" \",\n"
     "        abs(r1.activity + 3) < 1e-6);",
     "true true true\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SolverGuard, ::testing::ValuesIn(kSolveCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kval::test
