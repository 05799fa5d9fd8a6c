// Our check of the points a solve returns: crafted wrong points (a row
// violated, a bound violated, a fractional integer, a wrong dual sign, a
// gap, values the point does not give) are caught and named; the points
// HiGHS returns for LPs and MIPs of both senses pass; a solve whose point
// fails is doubtful, never optimal.
#include "optim/solution_check.h"

#include "optim/problem.h"
#include "optim/row_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace kval::optim {
namespace {

constexpr double kInf = INFINITY;

// minimise x + 2y subject to c1: x + y >= 2, c2: x - y <= 1, x and y in
// [0, 10]. The optimum is x = 1.5, y = 0.5 (objective 2.5) with both rows
// active: duals 1.5 (c1's lower side) and -0.5 (c2's upper side), reduced
// costs 0.
struct SmallLp {
    std::vector<double> lower{0, 0}, upper{10, 10}, cost{1, 2};
    std::vector<VarKind> kinds{VarKind::Continuous, VarKind::Continuous};
    double row_lower[2] = {2, -kInf}, row_upper[2] = {kInf, 1};
    Sense sense = Sense::Minimise;
    std::vector<double> x{1.5, 0.5}, reduced{0, 0}, duals{1.5, -0.5};
    // Given as such when set; else computed from x.
    std::vector<double> activity;
    double objective = NAN;
    bool with_duals = true;

    SolutionVerdict check() {
        RowStore rows;
        const Term c1[] = {{0, 1}, {1, 1}}, c2[] = {{0, 1}, {1, -1}};
        rows.append(c1, row_lower[0], row_upper[0], 2);
        rows.append(c2, row_lower[1], row_upper[1], 2);
        ProblemView view;
        view.columns = 2;
        view.column_lower = lower.data();
        view.column_upper = upper.data();
        view.kinds = kinds.data();
        view.cost = cost.data();
        view.sense = sense;
        view.rows = &rows;
        if (activity.empty()) activity = {x[0] + x[1], x[0] - x[1]};
        SolutionPoint point;
        point.column_value = x;
        point.column_dual = reduced;
        point.row_value = activity;
        point.row_dual = duals;
        point.objective = std::isnan(objective) ? cost[0] * x[0] + cost[1] * x[1] : objective;
        point.duals = with_duals;
        return check_solution(view, point, CheckTolerances{});
    }
};

TEST(SolutionCheck, TheOptimumPasses) {
    SmallLp lp;
    SolutionVerdict v = lp.check();
    EXPECT_EQ(v.kind, Violation::None);
    EXPECT_EQ(v.failures, 0);
    // Round-off of the size the solver leaves passes too.
    SmallLp near;
    near.x = {1.5 + 1e-9, 0.5 - 1e-9};
    near.duals = {1.5 + 1e-10, -0.5};
    EXPECT_TRUE(near.check().passed());
}

TEST(SolutionCheck, WrongPointsAreCaughtAndTheWorstIsNamed) {
    struct Case {
        const char *what;
        std::function<void(SmallLp &)> spoil;
        Violation kind;
        bool row;
        int32_t index;
        double amount;
        const char *text;
    };
    const Case cases[] = {
        {"row violated", [](SmallLp &lp) { lp.x = {1.2, 0.5}; lp.with_duals = false; }, Violation::RowSide, true, 0,
         0.3, "constraint c1: activity 1.7 is below its lower side 2 by 0.30000000000000004"},
        {"bound violated", [](SmallLp &lp) { lp.upper[0] = 1.4; }, Violation::ColumnBound, false, 0, 0.1,
         "variable x: value 1.5 is above its upper bound 1.4 by 0.10000000000000009"},
        {"fractional integer", [](SmallLp &lp) { lp.kinds[1] = VarKind::Integer; }, Violation::Integrality, false, 1,
         0.5, "variable y: value 0.5 of an integer variable is off the integer 0 by 0.5"},
        {"row dual of a side the row lacks",
         [](SmallLp &lp) {
             lp.duals = {1.5, 0.5};     // c2 has no lower side for a positive dual to price
             lp.reduced = {-1, 1};      // the costs less the duals' share
         },
         Violation::RowDualSign, true, 1, 0.5, "constraint c2: dual 0.5 has the sign of a side the constraint does not have"},
        {"reduced cost of a bound the column lacks",
         [](SmallLp &lp) {
             lp.upper[0] = kInf;    // x has no upper bound for a negative reduced cost to price
             lp.duals = {2.5, -0.5};
             lp.reduced = {-1, -1};  // the costs less the duals' share
         },
         Violation::ReducedCostSign, false, 0, 1,
         "variable x: reduced cost -1 has the sign of a bound the variable does not have"},
        {"reduced cost not the cost less the duals' share", [](SmallLp &lp) { lp.reduced = {0.3, 0}; },
         Violation::ReducedCost, false, 0, 0.3, "variable x: reduced cost 0.3 is not its cost less the duals' share, 0, by 0.3"},
        {"duality gap: a dual on a side that is not active", [](SmallLp &lp) { lp.row_lower[0] = 1.9; },
         Violation::DualityGap, true, 0, 0.15, "the duality gap: primal objective 2.5 and dual objective 2.3"},
        {"activity not that of the point", [](SmallLp &lp) { lp.activity = {2.5, 1}; }, Violation::RowActivity, true, 0,
         0.5, "constraint c1: the solver's activity 2.5 is not that of its solution, 2, by 0.5"},
        {"objective not that of the point", [](SmallLp &lp) { lp.objective = 3; }, Violation::Objective, false, -1, 0.5,
         "the objective: the solver's value 3 is not that of its solution, 2.5, by 0.5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SmallLp lp;
        c.spoil(lp);
        SolutionVerdict v = lp.check();
        EXPECT_FALSE(v.passed());
        EXPECT_EQ(v.kind, c.kind);
        EXPECT_EQ(v.row, c.row);
        EXPECT_EQ(v.index, c.index);
        EXPECT_NEAR(v.amount, c.amount, 1e-12);
        EXPECT_GT(v.ratio, 1);
        const char *names[2][2] = {{"x", "y"}, {"c1", "c2"}};
        std::string name = v.index >= 0 ? names[v.row][v.index] : "";
        EXPECT_EQ(violation_text(v, name).substr(0, std::string(c.text).size()), c.text);
    }
}

TEST(SolutionCheck, ARowOutweighsTheGapItOpensAndFailuresAreCounted) {
    SmallLp lp;
    lp.x = {1.2, 0.5};  // c1 violated; its dual now prices a side the point misses: a gap too
    SolutionVerdict v = lp.check();
    EXPECT_EQ(v.kind, Violation::RowSide);
    EXPECT_EQ(v.index, 0);
    EXPECT_GE(v.failures, 2);
}

TEST(SolutionCheck, AMaximisationPricesTheOtherSides) {
    // maximise -x - 2y on the same rows: the same point, every dual and
    // reduced cost negated.
    SmallLp lp;
    lp.sense = Sense::Maximise;
    lp.cost = {-1, -2};
    lp.duals = {-1.5, 0.5};
    EXPECT_EQ(lp.check().kind, Violation::None);
    // The duals of a minimisation are of the wrong sign there.
    SmallLp wrong;
    wrong.sense = Sense::Maximise;
    wrong.cost = {-1, -2};
    EXPECT_EQ(wrong.check().kind, Violation::ReducedCost);
}

TEST(SolutionCheck, NanValuesFailAndPointsThatDoNotFitAreNotChecked) {
    SmallLp lp;
    lp.x = {NAN, 0.5};
    SolutionVerdict v = lp.check();
    EXPECT_FALSE(v.passed());
    EXPECT_EQ(v.ratio, kInf);
    SmallLp short_point;
    short_point.activity = {2};
    EXPECT_EQ(short_point.check().kind, Violation::NotChecked);
    EXPECT_TRUE(short_point.check().passed());
}

TEST(SolutionCheck, AMipsRowsAreJudgedByItsIntegralityTolerance) {
    // 5e-7 below a side of 2: within a MIP's tolerance (1e-6 scaled by 3),
    // as the solver judges it; not within an LP's (1e-7 scaled by 3).
    SmallLp mip;
    mip.kinds = {VarKind::Integer, VarKind::Continuous};
    mip.x = {1, 1 - 5e-7};
    mip.with_duals = false;
    EXPECT_EQ(mip.check().kind, Violation::None);
    SmallLp lp;
    lp.x = mip.x;
    lp.with_duals = false;
    EXPECT_EQ(lp.check().kind, Violation::RowSide);
}

// Real solves: what HiGHS returns passes, for LPs and MIPs of either sense.
TEST(SolutionCheck, SolvesOfTheSolverPass) {
    for (Sense sense : {Sense::Minimise, Sense::Maximise}) {
        for (VarKind kind : {VarKind::Continuous, VarKind::Integer}) {
            Problem p;
            int32_t x = p.add_column("x", kind, 0, 10), y = p.add_column("y", VarKind::Continuous, 0, 3.5);
            const Term row[] = {{x, 1}, {y, 1}}, range[] = {{x, 1}, {y, -1}};
            p.set_row("cap", row, 1, 4);
            p.set_row("range", range, -2, 2.5);
            const Term objective[] = {{x, sense == Sense::Maximise ? 1.5 : -1.5}, {y, 2}};
            p.solve(sense, objective, 1, {}, nullptr, nullptr);
            EXPECT_EQ(p.status_word(), 0x03) << int(sense) << " " << int(kind) << ": " << p.explanation();
        }
    }
}

// Random LPs and MIPs of both senses, with ranged, one-sided and equality
// rows, free and bounded columns and rows and costs of very different
// sizes, LPs with presolve on and off: every optimum the solver returns passes (the check calls no right
// answer doubtful).
TEST(SolutionCheck, RandomOptimaOfTheSolverPass) {
    std::mt19937 random(20270103);
    std::uniform_real_distribution<double> unit(0, 1);
    int optimal = 0;
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        const bool mip = round % 3 == 2;
        const int n = 25 + round % 10, m = 15 + round % 7;
        Problem p;
        std::vector<double> x0(n);
        for (int j = 0; j < n; ++j) {
            const bool integer = mip && j % 2 == 0;
            x0[j] = std::round(unit(random) * 20 - 5);
            double lower = unit(random) < 0.2 ? -kInf : x0[j] - std::floor(unit(random) * 4);
            double upper = unit(random) < 0.2 ? kInf : x0[j] + std::floor(unit(random) * 4);
            p.add_column("x" + std::to_string(j), integer ? VarKind::Integer : VarKind::Continuous, lower, upper);
        }
        for (int i = 0; i < m; ++i) {
            const double scale = std::pow(10.0, std::floor(unit(random) * 7) - 3);  // 1e-3 to 1e3
            std::vector<Term> terms;
            double activity = 0;
            for (int j = 0; j < n; ++j) {
                if (unit(random) > 0.3) continue;
                double a = std::round((unit(random) * 20 - 10) * 100) / 100 * scale;
                terms.push_back({j, a});
                activity += a * x0[j];
            }
            const double kind = unit(random), slack = unit(random) * 5 * scale;
            double lower = kind < 0.3 ? -kInf : activity - slack, upper = kind > 0.7 ? kInf : activity + slack;
            if (kind >= 0.45 && kind < 0.55) lower = upper = activity;
            p.set_row("r" + std::to_string(i), terms, lower, upper);
        }
        const double cost_scale = std::pow(10.0, double(round % 5) - 1);
        std::vector<Term> objective;
        for (int j = 0; j < n; ++j) objective.push_back({j, (unit(random) * 2 - 1) * cost_scale});
        Settings settings;
        if (!mip && round % 4 < 2) settings.presolve = 1;  // the duals then come through postsolve
        p.solve(round % 2 ? Sense::Maximise : Sense::Minimise, objective, 3, settings, nullptr, nullptr);
        EXPECT_NE(p.outcome(), Outcome::Doubtful) << p.explanation();
        if (p.outcome() == Outcome::Optimal) ++optimal;
    }
    EXPECT_GE(optimal, 30);  // most have an optimum (x0 is feasible; some are unbounded)
}

TEST(SolutionCheck, AWrongPointMakesTheSolveDoubtfulAndIsNamed) {
    Problem p;
    int32_t x = p.add_column("x", VarKind::Integer, 0, 10), y = p.add_column("y", VarKind::Continuous, 0, 3.5);
    const Term row[] = {{x, 1}, {y, 1}};
    p.set_row("c", row, -kInf, 4);
    const Term objective[] = {{x, 1.5}, {y, 2}};
    Settings s;
    s.point_shift = 2;  // what a wrong answer of the solver would be
    std::vector<std::string> log;
    s.log = 1;
    p.solve(Sense::Maximise, objective, 0, s, [&](std::string_view line) { log.emplace_back(line); }, nullptr);
    EXPECT_EQ(p.status_word(), kSolutionAvailable | kResultDoubtful);
    EXPECT_EQ(p.outcome(), Outcome::Doubtful);
    EXPECT_STREQ(outcome_word(p.outcome()), "doubtful");
    EXPECT_EQ(p.explanation(), "the solver's solution fails the check: constraint c: activity 6 is above its upper side 4 by 2"
                               " (the worst of 3 violations)");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), p.explanation());
    // Its values stay to be read; what only an optimum proves is gone.
    EXPECT_EQ(*p.column_value(x), 3);
    EXPECT_TRUE(std::isnan(p.facts().gap));
    // The next solve without the fault is optimal again.
    p.solve(Sense::Maximise, objective, 0, {}, nullptr, nullptr);
    EXPECT_EQ(p.status_word(), 0x03);
    EXPECT_EQ(p.explanation(), "");
}

}  // namespace
}  // namespace kval::optim
