// Starting values, warm re-solves and ranging of the optimisation problem:
// ranges computed by hand on a small LP, starts kept per column, a MIP
// start that is the incumbent before the first node.
#include "optim/problem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace kval::optim {
namespace {

constexpr double kTol = 1e-6;
constexpr double kInf = INFINITY;

// min 2 bread + 3.5 milk, energy 4 bread + 8 milk >= 32, protein 3 bread +
// milk >= 9, milk <= 10: both rows bind at bread 2, milk 3.
struct Diet {
    Problem p;
    int32_t bread = p.add_column("bread", VarKind::Continuous, 0, kInf);
    int32_t milk = p.add_column("milk", VarKind::Continuous, 0, 10);
    int32_t energy, protein;
    Diet() {
        const Term e[] = {{bread, 4}, {milk, 8}}, q[] = {{bread, 3}, {milk, 1}};
        energy = p.set_row("energy", e, 32, kInf);
        protein = p.set_row("protein", q, 9, kInf);
    }
    void solve(const Settings &s = {}) {
        const Term cost[] = {{bread, 2}, {milk, 3.5}};
        p.solve(Sense::Minimise, cost, 0, s, nullptr, nullptr);
    }
};

TEST(OptimRanging, DietRangesAreTheOnesComputedByHand) {
    Diet d;
    d.solve();
    ASSERT_EQ(d.p.status_word(), 0x03);
    // The basis stays optimal while cost(bread) / cost(milk) lies between
    // the rows' slopes 4/8 and 3/1: bread in [1.75, 10.5] at milk 3.5, milk
    // in [2/3, 4] at bread 2.
    EXPECT_NEAR(d.p.column_cost_range(d.bread, false), 1.75, kTol);
    EXPECT_NEAR(d.p.column_cost_range(d.bread, true), 10.5, kTol);
    EXPECT_NEAR(d.p.column_cost_range(d.milk, false), 2.0 / 3, kTol);
    EXPECT_NEAR(d.p.column_cost_range(d.milk, true), 4, kTol);
    // Both rows keep binding with bread, milk >= 0 while energy lies in
    // [12, 72] (protein 9) and protein in [4, 24] (energy 32).
    EXPECT_NEAR(d.p.row_bound_range(d.energy, false), 12, kTol);
    EXPECT_NEAR(d.p.row_bound_range(d.energy, true), 72, kTol);
    EXPECT_NEAR(d.p.row_bound_range(d.protein, false), 4, kTol);
    EXPECT_NEAR(d.p.row_bound_range(d.protein, true), 24, kTol);
    // Read again: the same figures (computed once).
    EXPECT_NEAR(d.p.column_cost_range(d.bread, true), 10.5, kTol);
    EXPECT_TRUE(std::isnan(d.p.column_cost_range(2, false)));  // no such column
    EXPECT_TRUE(std::isnan(d.p.row_bound_range(-1, true)));
}

TEST(OptimRanging, AWarmResolveGivesTheSameRangesInNoIterations) {
    Diet d;
    d.solve();
    d.solve();
    EXPECT_EQ(d.p.facts().iterations, 0);
    EXPECT_NEAR(d.p.row_bound_range(d.energy, true), 72, kTol);
    Settings cold;
    cold.warm_start = 0;
    d.solve(cold);
    EXPECT_GT(d.p.facts().iterations, 0);
    EXPECT_NEAR(d.p.column_cost_range(d.milk, false), 2.0 / 3, kTol);
}

TEST(OptimRanging, NoRangesWithoutAnOptimalLp) {
    Diet d;
    EXPECT_TRUE(std::isnan(d.p.column_cost_range(d.bread, false)));  // not solved yet
    const Term cost[] = {{d.bread, 2}, {d.milk, 3.5}};
    d.p.set_objective(Sense::Minimise, cost, 0);
    EXPECT_TRUE(std::isnan(d.p.row_bound_range(d.energy, false)));
    const Term never[] = {{d.milk, 1}};
    d.p.set_row("never", never, 11, kInf);  // milk <= 10
    d.solve();
    EXPECT_EQ(d.p.status_word() & kResultMask, kResultInfeasible);
    EXPECT_TRUE(std::isnan(d.p.column_cost_range(d.bread, true)));
    Problem mip;
    int32_t x = mip.add_column("x", VarKind::Integer, 0, 10);
    const Term row[] = {{x, 2}};
    mip.set_row("half", row, -kInf, 7);
    mip.solve(Sense::Maximise, row, 0, {}, nullptr, nullptr);
    ASSERT_EQ(mip.status_word(), 0x03);
    EXPECT_TRUE(std::isnan(mip.column_cost_range(x, false)));
    EXPECT_TRUE(std::isnan(mip.row_bound_range(0, true)));
}

TEST(OptimStart, StartsArePerColumnAndOnlyFiniteOnes) {
    Problem p;
    EXPECT_FALSE(p.set_start(0, 1));
    EXPECT_TRUE(std::isnan(p.column_start(0)));
    int32_t x = p.add_column("x", VarKind::Integer, 0, 5), y = p.add_column("y", VarKind::Continuous, 0, 5);
    EXPECT_TRUE(std::isnan(p.column_start(x)));
    EXPECT_TRUE(p.set_start(y, 2.5));
    EXPECT_EQ(p.column_start(y), 2.5);
    EXPECT_TRUE(p.set_start(y, kInf));
    EXPECT_TRUE(std::isnan(p.column_start(y)));
    EXPECT_FALSE(p.set_start(-1, 1));
    p.reset();
    EXPECT_TRUE(std::isnan(p.column_start(x)));
}

TEST(OptimStart, AStartIsTheIncumbentBeforeTheFirstNode) {
    // max 6a + 5b + 4c + 3d, 5a + 4b + 3c + 2d <= 9, binaries: with no node
    // to search, only a start gives a solution.
    Problem p;
    std::vector<Term> row, objective;
    for (int i = 0; i < 4; ++i) {
        int32_t c = p.add_column("x" + std::to_string(i), VarKind::Binary, 0, 1);
        row.push_back({c, 5.0 - i});
        objective.push_back({c, 6.0 - i});
    }
    p.set_row("room", row, -kInf, 9);
    Settings none;
    none.node_limit = 0;
    none.warm_start = 0;
    p.solve(Sense::Maximise, objective, 0, none, nullptr, nullptr);
    EXPECT_EQ(p.status_word() & kSolutionAvailable, 0);
    p.set_start(0, 1);
    p.set_start(1, 1);
    p.solve(Sense::Maximise, objective, 0, none, nullptr, nullptr);
    ASSERT_EQ(p.status_word() & kSolutionAvailable, kSolutionAvailable);
    EXPECT_NEAR(p.objective_value(), 11, kTol);
    EXPECT_NEAR(*p.column_value(0), 1, kTol);
    // Searched to the end, the optimum is the start's better: 5b + 4c + 3d.
    p.solve(Sense::Maximise, objective, 0, {}, nullptr, nullptr);
    EXPECT_NEAR(p.objective_value(), 12, kTol);
}

}  // namespace
}  // namespace kval::optim
