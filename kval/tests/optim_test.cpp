// The optimisation problem of a model: building it, solving it with HiGHS
// (textbook problems with known optima), the status word, duals, export
// and reading back, interrupting a solve, solves in parallel, reset.
#include "optim/problem.h"

#include <gtest/gtest.h>

#include <interfaces/highs_c_api.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kval::optim {
namespace {

constexpr double kTol = 1e-6;
constexpr double kInf = INFINITY;

// The textbook transportation problem: two plants, three markets, freight
// 90 per case per thousand miles, cost in thousands.
struct Transport {
    Problem p;
    int32_t x[2][3];
    int32_t supply[2], demand[3];

    explicit Transport(bool with_rows = true) {
        const char *plants[] = {"seattle", "san-diego"};
        const char *markets[] = {"new-york", "chicago", "topeka"};
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 3; ++j)
                x[i][j] = p.add_column(std::string("x(") + plants[i] + "," + markets[j] + ")", VarKind::Continuous,
                                       0, kInf);
        if (!with_rows) return;
        const double capacity[] = {350, 600}, need[] = {325, 300, 275};
        for (int i = 0; i < 2; ++i) {
            std::vector<Term> t;
            for (int j = 0; j < 3; ++j) t.push_back({x[i][j], 1});
            supply[i] = p.set_row(std::string("supply(") + plants[i] + ")", t, -kInf, capacity[i]);
        }
        for (int j = 0; j < 3; ++j) {
            std::vector<Term> t;
            for (int i = 0; i < 2; ++i) t.push_back({x[i][j], 1});
            demand[j] = p.set_row(std::string("demand(") + markets[j] + ")", t, need[j], kInf);
        }
    }
    std::vector<Term> cost() const {
        const double d[2][3] = {{2.5, 1.7, 1.8}, {2.5, 1.8, 1.4}};
        std::vector<Term> t;
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 3; ++j) t.push_back({x[i][j], 90 * d[i][j] / 1000});
        return t;
    }
    void solve(const Settings &s = {}) { p.solve(Sense::Minimise, cost(), 0, s, nullptr, nullptr); }
};

TEST(Optim, TransportationProblemHasItsTextbookOptimumAndDuals) {
    Transport t;
    EXPECT_EQ(t.p.status_word(), 0);  // exists, nothing solved yet
    t.solve();
    ASSERT_EQ(t.p.status_word(), kSolutionAvailable | kResultOptimal);
    EXPECT_NEAR(t.p.objective_value(), 153.675, kTol);
    // Demand rows price the market at its cheapest delivered cost; the
    // plants' capacity is worth nothing at the margin.
    EXPECT_NEAR(t.p.row_dual(t.demand[0]), 0.225, kTol);
    EXPECT_NEAR(t.p.row_dual(t.demand[1]), 0.153, kTol);
    EXPECT_NEAR(t.p.row_dual(t.demand[2]), 0.126, kTol);
    EXPECT_NEAR(t.p.row_dual(t.supply[0]), 0, kTol);
    EXPECT_NEAR(t.p.row_dual(t.supply[1]), 0, kTol);
}

}  // namespace
}  // namespace kval::optim
