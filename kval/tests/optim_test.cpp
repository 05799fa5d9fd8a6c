// The optimisation problem of a model: building it, solving it with HiGHS
// (textbook problems with known optima), the status word, duals, export
// and reading back, interrupting a solve, solves in parallel, reset.
#include "optim/problem.h"

#include "optim/column_names.h"
#include "optim/iis.h"
#include "optim/invalid_value.h"
#include "optim/row_store.h"
#include "optim/solver_threads.h"

#include <gtest/gtest.h>

#include <interfaces/highs_c_api.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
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


int32_t column(Problem &p, const std::string &name, VarKind kind = VarKind::Continuous, double lower = 0,
               double upper = kInf) {
    int32_t c = p.add_column(name, kind, lower, upper);
    EXPECT_GE(c, 0);
    return c;
}

double value(const Problem &p, int32_t column) { return *p.column_value(column); }

// A random multi-dimensional knapsack with a fixed seed: zero is feasible
// (so a solution exists at once) and the optimum takes HiGHS far longer
// than the tests wait.
struct HardKnapsack {
    Problem p;
    std::vector<Term> objective;

    HardKnapsack() {
        std::mt19937 random(20240611);
        std::uniform_int_distribution<int> weight(1, 1000), gain(1, 1000);
        const int items = 200, dimensions = 15;
        std::vector<int32_t> x;
        for (int i = 0; i < items; ++i) {
            x.push_back(column(p, "x" + std::to_string(i), VarKind::Binary, 0, 1));
            objective.push_back({x.back(), double(gain(random))});
        }
        for (int d = 0; d < dimensions; ++d) {
            std::vector<Term> t;
            double total = 0;
            for (int i = 0; i < items; ++i) {
                double w = weight(random);
                t.push_back({x[i], w});
                total += w;
            }
            p.set_row("capacity" + std::to_string(d), t, -kInf, total / 4);
        }
    }
    void solve(const Settings &s, const std::atomic<int> *interrupt = nullptr) {
        p.solve(Sense::Maximise, objective, 0, s, nullptr, interrupt);
    }
};

// Solves a file written by export_to with a fresh HiGHS instance.
struct ReadBack {
    void *h = Highs_create();
    HighsInt read_status;
    explicit ReadBack(const std::string &path) {
        Highs_setBoolOptionValue(h, "output_flag", 0);
        read_status = Highs_readModel(h, path.c_str());
    }
    ~ReadBack() { Highs_destroy(h); }
    double optimum() {
        EXPECT_EQ(Highs_run(h), kHighsStatusOk);
        EXPECT_EQ(Highs_getModelStatus(h), kHighsModelStatusOptimal);
        return Highs_getObjectiveValue(h);
    }
    bool has_column(const std::string &name) {
        HighsInt c = -1;
        return Highs_getColByName(h, name.c_str(), &c) == kHighsStatusOk && c >= 0;
    }
};

// A folder of its own for the files a test writes, removed afterwards.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        path = std::filesystem::temp_directory_path() /
               ("kval_optim_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(path);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string operator/(const std::string &name) const { return (path / name).string(); }
};


TEST(Optim, StatusWordFollowsTheProblemsLife) {
    Problem p;
    EXPECT_FALSE(p.exists());
    EXPECT_EQ(p.status_word(), kStatusNone);
    column(p, "x");
    EXPECT_TRUE(p.exists());
    EXPECT_EQ(p.status_word(), 0);
}

TEST(Optim, ObjectiveWithoutVariablesIsSolvedAtItsConstant) {
    Problem p;
    p.solve(Sense::Minimise, {}, 3, {}, nullptr, nullptr);
    EXPECT_TRUE(p.exists());
    EXPECT_EQ(p.status_word(), 0x03);
    EXPECT_EQ(p.objective_value(), 3);
}

// The words the model reads as problem.outcome, for every status word a
// solve leaves (the package's outcome of a status code gives the same).
TEST(Optim, EveryStatusWordHasItsOutcomeWord) {
    struct Case {
        int word;
        const char *outcome;
    };
    const Case cases[] = {
        {kStatusNone, "no problem"}, {0, "no problem"},   {0x03, "optimal"},      {0x07, "infeasible"},
        {0x06, "infeasible"},        {0x09, "unbounded"}, {0x05, "time limit"},   {0x04, "time limit"},
        {0x25, "stopped"},           {0x24, "stopped"},   {0x0B, "failed"},       {0x1B, "invalid data"},
        {0x13, "invalid data"},      {0x0D, "doubtful"},  {0x2D, "doubtful"},
    };
    for (const Case &c : cases) EXPECT_STREQ(outcome_word(outcome_of_status(c.word)), c.outcome) << c.word;
}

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
    // Every market gets exactly its demand; the plants keep 50 cases
    // between them (which plant keeps them is open: both ship to new-york
    // at the same cost).
    const double need[] = {325, 300, 275};
    for (int j = 0; j < 3; ++j) {
        EXPECT_NEAR(*t.p.row_activity(t.demand[j]), need[j], kTol);
        EXPECT_NEAR(t.p.row_slack(t.demand[j]), 0, kTol);
    }
    EXPECT_NEAR(*t.p.row_activity(t.supply[0]) + *t.p.row_activity(t.supply[1]), 900, kTol);
    EXPECT_NEAR(t.p.row_slack(t.supply[0]) + t.p.row_slack(t.supply[1]), 50, kTol);
    // Seattle to topeka is not used: it costs 0.036 more than its dual
    // prices pay.
    EXPECT_NEAR(value(t.p, t.x[0][2]), 0, kTol);
    EXPECT_NEAR(t.p.column_reduced_cost(t.x[0][2]), 0.162 - 0.126, kTol);
    double shipped = 0;
    for (auto &plant : t.x)
        for (int32_t x : plant) shipped += value(t.p, x);
    EXPECT_NEAR(shipped, 900, kTol);
}

TEST(Optim, DietLpHasTheOptimumComputedByHand) {
    // min 2 bread + 3.5 milk, energy 4 bread + 8 milk >= 32, protein
    // 3 bread + milk >= 9: both bind at bread 2, milk 3, cost 14.5, with
    // duals 0.425 and 0.1 (4 y1 + 3 y2 = 2, 8 y1 + y2 = 3.5).
    Problem p;
    int32_t bread = column(p, "bread"), milk = column(p, "milk", VarKind::Continuous, 0, 10);
    Term energy[] = {{bread, 4}, {milk, 8}}, protein[] = {{bread, 3}, {milk, 1}};
    int32_t e = p.set_row("energy", energy, 32, kInf), q = p.set_row("protein", protein, 9, kInf);
    Term cost[] = {{bread, 2}, {milk, 3.5}};
    p.solve(Sense::Minimise, cost, 0, {}, nullptr, nullptr);
    ASSERT_EQ(p.status_word(), 0x03);
    EXPECT_NEAR(p.objective_value(), 14.5, kTol);
    EXPECT_NEAR(value(p, bread), 2, kTol);
    EXPECT_NEAR(value(p, milk), 3, kTol);
    EXPECT_NEAR(p.row_dual(e), 0.425, kTol);
    EXPECT_NEAR(p.row_dual(q), 0.1, kTol);
    // The objective's constant is part of its value.
    p.solve(Sense::Minimise, cost, 100, {}, nullptr, nullptr);
    EXPECT_NEAR(p.objective_value(), 114.5, kTol);
}

TEST(Optim, KnapsackMipTakesTheBestWholeItems) {
    // Capacity 10; (weight, value): (5, 10) (4, 40) (3, 30) (6, 50). The
    // relaxation would take half of the last item (95); whole items give 90.
    Problem p;
    const double weight[] = {5, 4, 3, 6}, gain[] = {10, 40, 30, 50};
    std::vector<Term> row, objective;
    int32_t x[4];
    for (int i = 0; i < 4; ++i) {
        x[i] = column(p, "take" + std::to_string(i), VarKind::Binary, -5, 7);  // clamped to [0, 1]
        row.push_back({x[i], weight[i]});
        objective.push_back({x[i], gain[i]});
    }
    int32_t cap = p.set_row("capacity", row, -kInf, 10);
    p.solve(Sense::Maximise, objective, 0, {}, nullptr, nullptr);
    ASSERT_EQ(p.status_word(), 0x03);
    EXPECT_NEAR(p.objective_value(), 90, kTol);
    const double taken[] = {0, 1, 0, 1};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(value(p, x[i]), taken[i], kTol) << i;
    EXPECT_EQ(p.row_dual(cap), 0);  // a MIP has no duals
    EXPECT_EQ(p.column_reduced_cost(x[0]), 0);
}

TEST(Optim, MixedIntegerOptimumWithTheDefaultSettings) {
    // max 1.5x + 2y, x integer in [0, 10], y in [0, 3.5], x + y <= 4: the
    // optimum is 7.5 at (1, 3); the solver's MIP presolve returns 7 at
    // (0, 3.5) and calls it optimal, so problems run without it by default.
    Problem p;
    int32_t x = column(p, "x", VarKind::Integer, 0, 10), y = column(p, "y", VarKind::Continuous, 0, 3.5);
    const Term row[] = {{x, 1}, {y, 1}}, objective[] = {{x, 1.5}, {y, 2}};
    p.set_row("sum", row, -kInf, 4);
    p.solve(Sense::Maximise, objective, 0, {}, nullptr, nullptr);
    ASSERT_EQ(p.status_word(), 0x03);
    EXPECT_NEAR(p.objective_value(), 7.5, kTol);
    EXPECT_NEAR(value(p, x), 1, kTol);
    EXPECT_NEAR(value(p, y), 3, kTol);
}

TEST(Optim, BoundsThatAdmitNoPointAreInfeasibleAndIntegerBoundsAreRoundedInward) {
    // {kind, column bounds, row bounds, status word, optimum of min x}
    struct Case {
        VarKind kind;
        double lower, upper, row_lower, row_upper;
        int status;
        double optimum;
    };
    const Case cases[] = {
        {VarKind::Continuous, 2, 1, -kInf, 10, 0x07, 0},   // crossed column
        {VarKind::Continuous, 0, 5, 3, 2, 0x07, 0},        // crossed row
        {VarKind::Integer, 0.25, 0.75, -kInf, 10, 0x07, 0},  // no integer in the bounds
        // A lower bound within the tolerance of 0 made the solver's own
        // rounding assert, ending the process.
        {VarKind::Integer, 5e-8, 3, -kInf, 10, 0x03, 0},
        {VarKind::Integer, 0.9999999999, 2.0000000001, -kInf, 10, 0x03, 1},
        {VarKind::Integer, 1.5, 3, -kInf, 10, 0x03, 2},
    };
    for (const Case &c : cases) {
        Problem p;
        int32_t x = column(p, "x", c.kind, c.lower, c.upper);
        const Term row[] = {{x, 1}}, objective[] = {{x, 1}};
        p.set_row("r", row, c.row_lower, c.row_upper);
        p.solve(Sense::Minimise, objective, 0, {}, nullptr, nullptr);
        EXPECT_EQ(p.status_word(), c.status) << c.lower << " " << c.upper;
        if (c.status == 0x03) {
            EXPECT_NEAR(p.objective_value(), c.optimum, kTol) << c.lower;
        }
        EXPECT_EQ(p.column_lower(x), c.kind == VarKind::Binary ? 0 : c.lower);  // the model's bounds stay
    }
}

TEST(Optim, AssignmentProblemFindsTheCheapestMatching) {
    const double cost[4][4] = {{9, 2, 7, 8}, {6, 4, 3, 7}, {5, 8, 1, 8}, {7, 6, 9, 4}};
    Problem p;
    int32_t x[4][4];
    std::vector<Term> objective;
    for (int w = 0; w < 4; ++w)
        for (int j = 0; j < 4; ++j) {
            x[w][j] = column(p, "a" + std::to_string(w) + std::to_string(j), VarKind::Binary, 0, 1);
            objective.push_back({x[w][j], cost[w][j]});
        }
    for (int k = 0; k < 4; ++k) {
        std::vector<Term> worker, job;
        for (int m = 0; m < 4; ++m) {
            worker.push_back({x[k][m], 1});
            job.push_back({x[m][k], 1});
        }
        p.set_row("worker" + std::to_string(k), worker, 1, 1);
        p.set_row("job" + std::to_string(k), job, 1, 1);
    }
    p.solve(Sense::Minimise, objective, 0, {}, nullptr, nullptr);
    ASSERT_EQ(p.status_word(), 0x03);
    EXPECT_NEAR(p.objective_value(), 13, kTol);
    const int job_of[] = {1, 0, 2, 3};
    for (int w = 0; w < 4; ++w)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(value(p, x[w][j]), j == job_of[w] ? 1 : 0, kTol);
}

class InfeasibleOrUnbounded : public ::testing::TestWithParam<int> {};

TEST_P(InfeasibleOrUnbounded, InfeasibleLpHasNoSolution) {
    Problem p;
    int32_t x = column(p, "x"), y = column(p, "y");
    Term row[] = {{x, 1}, {y, 1}};
    p.set_row("negative", row, -kInf, -1);
    Term objective[] = {{x, 1}};
    Settings s;
    s.presolve = GetParam();
    p.solve(Sense::Minimise, objective, 0, s, nullptr, nullptr);
    EXPECT_EQ(p.status_word(), kSolutionAvailable | kResultInfeasible);
    EXPECT_EQ(p.objective_value(), 0);
    EXPECT_EQ(value(p, x), 0);
}

TEST_P(InfeasibleOrUnbounded, UnboundedProblemIsToldApartFromInfeasible) {
    // max x with x - y <= 1: x grows along with y. With integers, presolve
    // answers "unbounded or infeasible".
    for (VarKind kind : {VarKind::Continuous, VarKind::Integer}) {
        Problem p;
        int32_t x = column(p, "x", kind), y = column(p, "y", kind);
        Term row[] = {{x, 1}, {y, -1}};
        p.set_row("gap", row, -kInf, 1);
        Term objective[] = {{x, 1}};
        Settings s;
        s.presolve = GetParam();
        p.solve(Sense::Maximise, objective, 0, s, nullptr, nullptr);
        EXPECT_EQ(p.status_word(), kSolutionAvailable | kResultUnbounded) << int(kind);
        EXPECT_EQ(p.objective_value(), 0);
    }
}

TEST_P(InfeasibleOrUnbounded, InfeasibleProblemWithAnUnboundedDirectionIsInfeasible) {
    // x - y >= 1 and y - x >= 1 cannot both hold, while the objective
    // falls without end along x = y: presolve's "unbounded or infeasible".
    for (VarKind kind : {VarKind::Continuous, VarKind::Integer}) {
        Problem p;
        int32_t x = column(p, "x", kind, -kInf, kInf), y = column(p, "y", kind, -kInf, kInf);
        Term up[] = {{x, 1}, {y, -1}}, down[] = {{x, -1}, {y, 1}};
        p.set_row("up", up, 1, kInf);
        p.set_row("down", down, 1, kInf);
        Term objective[] = {{x, -1}, {y, -1}};
        Settings s;
        s.presolve = GetParam();
        p.solve(Sense::Minimise, objective, 0, s, nullptr, nullptr);
        EXPECT_EQ(p.status_word(), kSolutionAvailable | kResultInfeasible) << int(kind);
    }
}

INSTANTIATE_TEST_SUITE_P(Presolve, InfeasibleOrUnbounded, ::testing::Values(-1, 0, 1));

TEST(Optim, TimeLimitStopsAHardMipWithItsBestSolution) {
    HardKnapsack k;
    Settings s;
    s.time_limit = 0.2;
    auto begin = std::chrono::steady_clock::now();
    k.solve(s);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_EQ(k.p.status_word(), kResultNotFinished | kSolutionAvailable);
    EXPECT_GT(k.p.objective_value(), 0);
    EXPECT_LT(seconds, 1.5);
    // The solution found is feasible and its value is the one reported.
    double total = 0;
    for (const Term &t : k.objective) total += t.coefficient * value(k.p, t.column);
    EXPECT_NEAR(total, k.p.objective_value(), 1e-6 * total);
}

struct InvalidCase {
    const char *what;
    double coefficient, lower, upper, cost, constant;
    InvalidValue::Where where;  // where find_invalid_value finds it
};

std::ostream &operator<<(std::ostream &o, const InvalidCase &c) { return o << c.what; }

class InvalidValues : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidValues, MarkTheMatrixNotValidWithoutASolve) {
    const InvalidCase &c = GetParam();
    Transport t;
    Term row[] = {{t.x[0][0], c.coefficient}, {t.x[1][1], 1}};
    int32_t r = t.p.set_row("extra", row, c.lower, c.upper);
    std::vector<Term> cost = t.cost();
    cost.push_back({t.x[0][1], c.cost});
    t.p.solve(Sense::Minimise, cost, c.constant, {}, nullptr, nullptr);
    EXPECT_EQ(t.p.status_word(), kSolutionAvailable | kMatrixInvalid | kResultFailed);
    EXPECT_EQ(t.p.objective_value(), 0);
    InvalidValue bad;
    ASSERT_TRUE(t.p.find_invalid_value(bad));
    EXPECT_EQ(int(bad.where), int(c.where));
    using W = InvalidValue::Where;
    bool in_row = c.where == W::RowCoefficient || c.where == W::RowLower || c.where == W::RowUpper;
    EXPECT_EQ(bad.row, in_row ? r : -1);
    int32_t column = c.where == W::RowCoefficient ? t.x[0][0] : c.where == W::Objective ? t.x[0][1] : -1;
    EXPECT_EQ(bad.column, column);
    if (std::isfinite(bad.value)) {  // beyond the solver's range: the limit it crossed
        EXPECT_GT(bad.limit, 0);
        EXPECT_GE(std::fabs(bad.value), bad.limit);
    } else {
        EXPECT_EQ(bad.limit, 0);
    }
    // Restated with good values, the row makes the problem valid again.
    Term good[] = {{t.x[0][0], 1}};
    EXPECT_EQ(t.p.set_row("extra", good, -kInf, 1000), r);
    t.p.solve(Sense::Minimise, t.cost(), 0, {}, nullptr, nullptr);
    EXPECT_EQ(t.p.status_word(), 0x03);
    EXPECT_FALSE(t.p.find_invalid_value(bad));
}

const double kNaN = NAN;
INSTANTIATE_TEST_SUITE_P(Optim, InvalidValues,
                         ::testing::Values(
                             InvalidCase{"nan coefficient", kNaN, -kInf, 1000, 0, 0, InvalidValue::Where::RowCoefficient},
                             InvalidCase{"infinite coefficient", kInf, -kInf, 1000, 0, 0, InvalidValue::Where::RowCoefficient},
                             InvalidCase{"nan row bound", 1, kNaN, 1000, 0, 0, InvalidValue::Where::RowLower},
                             InvalidCase{"nan upper side", 1, -kInf, kNaN, 0, 0, InvalidValue::Where::RowUpper},
                             InvalidCase{"lower bound of +inf", 1, kInf, kInf, 0, 0, InvalidValue::Where::RowLower},
                             InvalidCase{"nan objective coefficient", 1, -kInf, 1000, kNaN, 0, InvalidValue::Where::Objective},
                             InvalidCase{"infinite objective coefficient", 1, -kInf, 1000, kInf, 0,
                                         InvalidValue::Where::Objective},
                             InvalidCase{"nan constant", 1, -kInf, 1000, 0, kNaN, InvalidValue::Where::Constant},
                             // Finite, but beyond what the solver takes (solver_range.h).
                             InvalidCase{"coefficient of 1e15", 1e15, -kInf, 1000, 0, 0, InvalidValue::Where::RowCoefficient},
                             InvalidCase{"coefficient of -1e300", -1e300, -kInf, 1000, 0, 0,
                                         InvalidValue::Where::RowCoefficient},
                             InvalidCase{"lower side of 1e20", 1, 1e20, kInf, 0, 0, InvalidValue::Where::RowLower},
                             InvalidCase{"upper side of -1e25", 1, -kInf, -1e25, 0, 0, InvalidValue::Where::RowUpper},
                             InvalidCase{"objective coefficient of 1e20", 1, -kInf, 1000, 1e20, 0,
                                         InvalidValue::Where::Objective}));

TEST(Optim, ValuesJustWithinTheSolversRangeAreSolved) {
    // Sides beyond the solver's infinity on their open end are infinite.
    Transport t;
    Term row[] = {{t.x[0][0], 9.9e14}, {t.x[1][1], 1}};
    t.p.set_row("extra", row, -1e300, 1e300);
    std::vector<Term> cost = t.cost();
    cost.push_back({t.x[0][1], 9e19});
    EXPECT_TRUE(t.p.set_bounds(t.x[1][2], -1e300, 1e300));
    t.p.solve(Sense::Minimise, cost, 1e300, {}, nullptr, nullptr);
    EXPECT_EQ(t.p.status_word(), 0x03) << t.p.explanation();
    InvalidValue bad;
    EXPECT_FALSE(t.p.find_invalid_value(bad));
}

TEST(Optim, ThreadsBeyondTheUsableCoresFailTheSolveWithAText) {
    Transport t;
    Settings s;
    s.threads = 1 << 20;
    t.solve(s);
    EXPECT_EQ(t.p.status_word(), kSolutionAvailable | kResultFailed);
    EXPECT_NE(t.p.solver_error().find("threads setting 1048576 is outside 1 to "), std::string::npos)
        << t.p.solver_error();
    t.solve();  // the default is taken
    EXPECT_EQ(t.p.status_word(), 0x03);
    EXPECT_EQ(t.p.solver_error(), "");
}

TEST(Optim, NanColumnBoundMarksTheMatrixNotValid) {
    Transport t;
    EXPECT_TRUE(t.p.set_bounds(t.x[0][0], kNaN, 5));
    t.solve();
    EXPECT_EQ(t.p.status_word(), 0x1B);
    InvalidValue bad;
    ASSERT_TRUE(t.p.find_invalid_value(bad));
    EXPECT_EQ(int(bad.where), int(InvalidValue::Where::ColumnLower));
    EXPECT_EQ(bad.column, t.x[0][0]);
    EXPECT_FALSE(t.p.set_bounds(99, 0, 1));
}

// A row's terms as the store keeps them, as (column, coefficient) pairs.
std::vector<std::pair<int32_t, double>> stored(const RowStore &rows, int32_t row) {
    std::vector<std::pair<int32_t, double>> out;
    auto columns = rows.columns_of(row);
    auto values = rows.values_of(row);
    for (size_t k = 0; k < columns.size(); ++k) out.emplace_back(columns[k], values[k]);
    return out;
}

struct MergeCase {
    const char *name;
    std::vector<Term> terms;
    std::vector<std::pair<int32_t, double>> kept;  // in the order of first appearance
};

class RowMerging : public ::testing::TestWithParam<MergeCase> {};

TEST_P(RowMerging, KeepsEveryColumnOnceWithItsSummedCoefficient) {
    const MergeCase &c = GetParam();
    RowStore rows;
    // A row stated before leaves its column slots behind: they must not
    // make the next row merge what it should not.
    Term before[] = {{3, 1}, {1, 1}, {0, 1}, {2, 1}};
    ASSERT_TRUE(rows.append(before, 0, 1, 5));
    ASSERT_TRUE(rows.append(c.terms, 0, 1, 5));
    EXPECT_EQ(stored(rows, 1), c.kept);
    EXPECT_EQ(rows.live_terms(), 4 + c.kept.size());
    // Restated in place, the same.
    ASSERT_TRUE(rows.replace(1, c.terms, 0, 1, 5));
    EXPECT_EQ(stored(rows, 1), c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    Optim, RowMerging,
    ::testing::Values(MergeCase{"ascending", {{0, 1}, {2, 2}, {4, 3}}, {{0, 1}, {2, 2}, {4, 3}}},
                      MergeCase{"descending", {{4, 1}, {2, 2}, {0, 3}}, {{4, 1}, {2, 2}, {0, 3}}},
                      MergeCase{"adjacent_repeat", {{0, 1}, {2, 2}, {2, 3}, {4, 1}}, {{0, 1}, {2, 5}, {4, 1}}},
                      MergeCase{"later_repeat", {{0, 1}, {2, 2}, {4, 3}, {0, 4}}, {{0, 5}, {2, 2}, {4, 3}}},
                      MergeCase{"single", {{3, -1}}, {{3, -1}}}, MergeCase{"empty", {}, {}}),
    [](const ::testing::TestParamInfo<MergeCase> &info) { return std::string(info.param.name); });

std::vector<std::string> all_names(const ColumnNames &names) {
    std::vector<std::string> out(names.size());
    for (size_t i = 0; i < names.size(); ++i) names.name(i, out[i]);
    return out;
}

TEST(Optim, ColumnNamesOfGridsAreTheEntriesInRowMajorOrder) {
    ColumnNames names;
    names.add("a");
    names.add_grid("g", {{"x", "y"}, {"1", "2", "3"}});
    names.add("b");
    names.add("c");
    names.add_grid("none", {{"x"}, {}});  // no entries, no columns
    names.add_grid("h", {{"only"}});
    names.add_grid("k", {{"p"}, {"q", "r"}, {"s", "t"}});
    names.add("");
    EXPECT_EQ(all_names(names),
              (std::vector<std::string>{"a", "g(x,1)", "g(x,2)", "g(x,3)", "g(y,1)", "g(y,2)", "g(y,3)", "b", "c",
                                        "h(only)", "k(p,q,s)", "k(p,q,t)", "k(p,r,s)", "k(p,r,t)", ""}));
    names.clear();
    EXPECT_EQ(names.size(), 0u);
    names.add("z");
    EXPECT_EQ(all_names(names), std::vector<std::string>{"z"});
}

// Columns made one at a time for the entries of an indexed entity take
// their names from texts per index kept once, set in any order.
TEST(Optim, ColumnFamiliesAreNamedFromTheTextsOfTheirPositions) {
    ColumnNames names;
    size_t f = names.add_family("f", 2), g = names.add_family("g", 1);
    names.set_text(f, 0, 2, "b");
    names.set_text(f, 1, 1, "1");
    names.set_text(f, 0, 1, "a");
    names.set_text(g, 0, 3, "z");
    EXPECT_TRUE(names.has_text(f, 0, 1));
    EXPECT_FALSE(names.has_text(f, 1, 2));
    EXPECT_FALSE(names.has_text(g, 0, 1));
    const int32_t b1[] = {2, 1}, a1[] = {1, 1}, z[] = {3};
    names.add_member(f, b1);
    names.add_member(f, a1);
    names.add("alone");
    names.add_member(g, z);
    names.add_member(f, b1);
    names.add_grid("h", {{"x", "y"}});
    names.add_member(g, z);
    EXPECT_EQ(all_names(names),
              (std::vector<std::string>{"f(b,1)", "f(a,1)", "alone", "g(z)", "f(b,1)", "h(x)", "h(y)", "g(z)"}));
}

TEST(Optim, ColumnGridGetsItsBoundsAndItsNamesInTheExportedFile) {
    TempDir dir;
    Problem p;
    int32_t alone = column(p, "alone", VarKind::Continuous, 0, 1);
    int32_t first = p.add_column_grid("b", {{"u", "v"}, {"1", "2"}}, VarKind::Binary, -3, 5);
    ASSERT_EQ(first, alone + 1);
    EXPECT_EQ(p.columns(), 5);
    EXPECT_EQ(p.add_column_grid("e", {{"u"}, {}}, VarKind::Continuous, 0, 1), 5);  // adds none
    EXPECT_EQ(p.columns(), 5);
    for (int32_t c = first; c < first + 4; ++c) {
        EXPECT_EQ(p.column_lower(c), 0);  // binary: within [0, 1]
        EXPECT_EQ(p.column_upper(c), 1);
    }
    EXPECT_EQ(p.column_upper(alone), 1);
    EXPECT_EQ(p.column_lower(99), 0);  // no such column
    // maximise 1 b(u,1) + 2 b(u,2) + 3 b(v,1) + 4 b(v,2) with at most two
    // of them: b(v,1) and b(v,2).
    std::vector<Term> objective, row;
    for (int32_t k = 0; k < 4; ++k) {
        objective.push_back({first + k, double(k + 1)});
        row.push_back({first + k, 1});
    }
    p.set_row("two", row, -kInf, 2);
    p.solve(Sense::Maximise, objective, 0, {}, nullptr, nullptr);
    ASSERT_NEAR(p.objective_value(), 7, kTol);
    ASSERT_EQ(p.export_to("", dir / "grid.mps"), ExportResult::Ok);
    ReadBack back(dir / "grid.mps");
    ASSERT_NE(back.read_status, kHighsStatusError);
    const char *expected[] = {"alone", "b(u,1)", "b(u,2)", "b(v,1)", "b(v,2)"};
    for (HighsInt c = 0; c < 5; ++c) {
        HighsInt found = -1;
        EXPECT_EQ(Highs_getColByName(back.h, expected[c], &found), kHighsStatusOk) << expected[c];
        EXPECT_EQ(found, c) << expected[c];
    }
    Highs_changeObjectiveSense(back.h, kHighsObjSenseMaximize);
    EXPECT_NEAR(back.optimum(), 7, kTol);
}

TEST(Optim, RepeatedTermsAreMerged) {
    Problem p;
    int32_t x = column(p, "x"), y = column(p, "y", VarKind::Continuous, 0, 4);
    // x + 2x + y - y <= 3 is 3x <= 3; y's terms cancel out of the row.
    Term row[] = {{x, 1}, {y, 1}, {x, 2}, {y, -1}};
    int32_t r = p.set_row("r", row, -kInf, 3);
    Term objective[] = {{x, 1}, {y, 0.5}, {x, 1}};  // 2x + y/2
    p.solve(Sense::Maximise, objective, 0, {}, nullptr, nullptr);
    ASSERT_EQ(p.status_word(), 0x03);
    EXPECT_NEAR(value(p, x), 1, kTol);
    EXPECT_NEAR(value(p, y), 4, kTol);  // free of the row
    EXPECT_NEAR(p.objective_value(), 4, kTol);
    EXPECT_NEAR(*p.row_activity(r), 3, kTol);
    EXPECT_NEAR(p.row_dual(r), 2.0 / 3, kTol);
}

TEST(Optim, RestatedRowReplacesTheOldOne) {
    Problem p;
    int32_t x = column(p, "x"), y = column(p, "y");
    Term one[] = {{x, 1}}, both[] = {{x, 1}, {y, 1}};
    int32_t cap = p.set_row("cap", both, -kInf, 5);
    int32_t other = p.set_row("other", one, -kInf, 100);
    Term objective[] = {{x, 1}, {y, 1}};
    // Restated in place (fewer terms), then with more than its old range
    // holds (moved to the end of the store).
    EXPECT_EQ(p.set_row("cap", one, -kInf, 2), cap);
    EXPECT_EQ(p.rows(), 2);
    EXPECT_EQ(p.find_row("cap"), cap);
    EXPECT_EQ(p.find_row("other"), other);
    EXPECT_EQ(p.find_row("none"), -1);
    Term y_cap[] = {{y, 1}};
    p.set_row("ycap", y_cap, -kInf, 7);
    p.solve(Sense::Maximise, objective, 0, {}, nullptr, nullptr);
    EXPECT_NEAR(p.objective_value(), 9, kTol);  // x <= 2, y <= 7
    Term three[] = {{x, 1}, {y, 1}, {x, 1}};
    EXPECT_EQ(p.set_row("cap", three, -kInf, 8), cap);  // 2x + y <= 8
    p.solve(Sense::Maximise, objective, 0, {}, nullptr, nullptr);
    EXPECT_NEAR(p.objective_value(), 7.5, kTol);  // y = 7, x = 0.5
    // A term naming no column changes nothing.
    Term bad[] = {{x, 1}, {42, 1}};
    EXPECT_EQ(p.set_row("cap", bad, -kInf, 0), -1);
    EXPECT_EQ(p.set_row("new", bad, -kInf, 0), -1);
    EXPECT_EQ(p.rows(), 3);
    EXPECT_EQ(p.find_row("new"), -1);
    p.solve(Sense::Maximise, objective, 0, {}, nullptr, nullptr);
    EXPECT_NEAR(p.objective_value(), 7.5, kTol);
}

TEST(Optim, RowsRestatedManyTimesAreCompactedAndStayRight) {
    // Each restatement with more terms than before leaves its old range
    // behind; far more garbage than live terms makes the store compact.
    Problem p;
    const int n = 400;
    std::vector<int32_t> x;
    // Fixed columns of distinct values: every coefficient shows in the
    // rows' activities.
    for (int i = 0; i < n; ++i) {
        double v = (i % 11 + 1) / 8.0;
        x.push_back(column(p, "x" + std::to_string(i), VarKind::Continuous, v, v));
    }
    std::map<std::string, std::vector<Term>> last;  // each row's terms as last stated
    auto state = [&](const std::string &name, std::vector<Term> terms, double upper) {
        p.set_row(name, terms, -kInf, upper * 1e4);  // never binding
        last[name] = std::move(terms);
    };
    state("keep", {{x[0], 3}}, 0.5);
    for (int round = 1; round <= 300; ++round) {
        std::vector<Term> t;
        for (int i = 0; i < std::min(n, round + 100); ++i) t.push_back({x[i], double(i % 7 + 1)});
        state("sum", t, round % 50 + 1.5);
        state("pair" + std::to_string(round % 3), {{x[n / 2], double(round % 5 + 1)}, {x[n - 1], 2}}, 1);
        if (round == 1) {  // stated once, behind garbage: compacting moves them
            std::vector<Term> big;
            for (int i = 0; i < n; ++i) big.push_back({x[i], double(i % 5 + 1)});
            state("big", big, 1000);
            state("small", {{x[3], 5}, {x[9], 7}}, 1000);
        }
    }
    std::vector<Term> objective;
    for (int i = 0; i < n; ++i) objective.push_back({x[i], 1});
    p.solve(Sense::Maximise, objective, 0, {}, nullptr, nullptr);
    ASSERT_EQ(p.status_word(), 0x03);
    EXPECT_EQ(p.rows(), 7);
    // Every row still holds the terms last stated: the solver's activities
    // match the sums over those terms.
    for (const auto &[name, terms] : last) {
        double activity = 0;
        for (const Term &t : terms) activity += t.coefficient * value(p, t.column);
        EXPECT_NEAR(*p.row_activity(p.find_row(name)), activity, kTol) << name;
    }
}

TEST(Optim, ExportsLpAndMpsThatReadBackToTheSameOptimum) {
    TempDir dir;
    Transport t;
    t.solve();
    struct {
        std::string options, file, column;
    } cases[] = {
        {"", "t.lp", "x(seattle,new_york)"},  // '-' cannot stand in an LP name
        {"", "t.mps", "x(seattle,new-york)"},
        {"lp", "as-lp.txt", "x(seattle,new_york)"},
        {"MPS", "as-mps.lp", "x(seattle,new-york)"},
        {"", "other.dat", "x(seattle,new-york)"},  // neither extension: MPS
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(t.p.export_to(c.options, dir / c.file), ExportResult::Ok);
        EXPECT_FALSE(std::filesystem::exists(dir / (c.file + ".part.lp")));
        EXPECT_FALSE(std::filesystem::exists(dir / (c.file + ".part.mps")));
        std::string readable = c.file;
        bool lp = c.column.find('_') != std::string::npos;
        if (!readable.ends_with(lp ? ".lp" : ".mps")) {
            // The reader too goes by the extension.
            readable += lp ? ".lp" : ".mps";
            std::filesystem::copy_file(dir / c.file, dir / readable);
        }
        ReadBack back(dir / readable);
        ASSERT_NE(back.read_status, kHighsStatusError);
        EXPECT_TRUE(back.has_column(c.column));
        EXPECT_NEAR(back.optimum(), 153.675, kTol);
    }
}

TEST(Optim, ExportRewritesNamesTheLpFormatCannotCarry) {
    TempDir dir;
    // Keywords, a leading digit, blanks, a name the rewriting makes equal
    // to another, an empty name.
    const char *names[] = {"inf", "free", "1x", "a b", "a_b", "", "Bounds", "x[1]", "st", "Infeasible", "nan"};
    Problem p;
    std::vector<Term> objective;
    double expected = 0;
    for (size_t i = 0; i < std::size(names); ++i) {
        int32_t c = column(p, names[i], VarKind::Continuous, 0, double(i + 1));
        objective.push_back({c, 1});
        expected += double(i + 1);
        Term row[] = {{c, 1}};
        p.set_row(names[i], row, -kInf, double(i + 1));
    }
    p.solve(Sense::Maximise, objective, 0, {}, nullptr, nullptr);
    ASSERT_NEAR(p.objective_value(), expected, kTol);
    for (const char *file : {"names.lp", "names.mps"}) {
        SCOPED_TRACE(file);
        ASSERT_EQ(p.export_to("", dir / file), ExportResult::Ok);
        ReadBack back(dir / file);
        ASSERT_NE(back.read_status, kHighsStatusError);
        EXPECT_EQ(Highs_getNumCol(back.h), HighsInt(std::size(names)));
        EXPECT_EQ(Highs_getNumRow(back.h), HighsInt(std::size(names)));
        Highs_changeObjectiveSense(back.h, kHighsObjSenseMaximize);
        EXPECT_NEAR(back.optimum(), expected, kTol);
    }
    ReadBack lp(dir / "names.lp");
    for (const char *name : {"_inf", "free_", "_1x", "a_b", "a_b~2", "c5", "Bounds_", "x_1_", "st_", "_Infeasible", "_nan"})
        EXPECT_TRUE(lp.has_column(name)) << name;
    ReadBack mps(dir / "names.mps");
    for (const char *name : {"inf", "free", "1x", "a_b", "a_b~2", "c5", "Bounds_", "x[1]", "st", "Infeasible", "nan"})
        EXPECT_TRUE(mps.has_column(name)) << name;
}

TEST(Optim, ExportReportsWhatItCannotDo) {
    TempDir dir;
    Problem empty;
    EXPECT_EQ(empty.export_to("", dir / "none.lp"), ExportResult::NoProblem);
    Transport t;
    EXPECT_EQ(t.p.export_to("", dir / "missing/t.lp"), ExportResult::CannotWrite);
    EXPECT_EQ(t.p.export_to("lp", dir / "missing/t.txt"), ExportResult::CannotWrite);
    EXPECT_EQ(t.p.export_to("csv", dir / "t.lp"), ExportResult::BadOptions);
    EXPECT_EQ(t.p.export_to("lp mps", dir / "t.lp"), ExportResult::BadOptions);
    EXPECT_FALSE(std::filesystem::exists(dir / "t.lp"));
    // Before any solve the file has the rows and no objective.
    ASSERT_EQ(t.p.export_to("lp", dir / "t.lp"), ExportResult::Ok);
    ReadBack back(dir / "t.lp");
    EXPECT_EQ(Highs_getNumRow(back.h), 5);
    EXPECT_NEAR(back.optimum(), 0, kTol);
}

TEST(Optim, InterruptFromAnotherThreadEndsALongMip) {
    HardKnapsack k;
    std::atomic<int> interrupt{0};
    std::chrono::steady_clock::time_point asked;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        asked = std::chrono::steady_clock::now();
        interrupt.store(1);
    });
    auto begin = std::chrono::steady_clock::now();
    k.solve({}, &interrupt);
    auto end = std::chrono::steady_clock::now();
    stopper.join();
    double after = std::chrono::duration<double, std::milli>(end - asked).count();
    double total = std::chrono::duration<double, std::milli>(end - begin).count();
    RecordProperty("interrupt_to_return_ms", std::to_string(after));
    std::printf("interrupt to return: %.1f ms (solve %.1f ms)\n", after, total);
    EXPECT_GE(total, 400);  // it was still running when asked
    EXPECT_LT(after, 1000);
    EXPECT_EQ(k.p.status_word(), kStoppedByRequest | kResultNotFinished | kSolutionAvailable);
    EXPECT_GT(k.p.objective_value(), 0);
}

TEST(Optim, InterruptEndsAWarmResolveOfAMip) {
    // A first solve closed by a row that admits only zero keeps its
    // instance; the row opened, the re-solve runs on that instance.
    HardKnapsack k;
    std::vector<Term> all;
    for (int32_t c = 0; c < k.p.columns(); ++c) all.push_back({c, 1});
    k.p.set_row("gate", all, -kInf, 0);
    k.solve({});
    ASSERT_EQ(k.p.status_word(), kSolutionAvailable | kResultOptimal);
    k.p.set_row("gate", all, -kInf, double(all.size()));
    std::atomic<int> interrupt{0};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        interrupt.store(1);
    });
    auto begin = std::chrono::steady_clock::now();
    k.solve({}, &interrupt);
    double total = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    stopper.join();
    EXPECT_GE(total, 400);
    EXPECT_LT(total, 1400);
    EXPECT_EQ(k.p.status_word(), kStoppedByRequest | kResultNotFinished | kSolutionAvailable);
    EXPECT_GT(k.p.objective_value(), 0);
}

TEST(Optim, ProblemsSolveInParallelThreads) {
    auto transports = [] {
        for (int i = 0; i < 20; ++i) {
            Transport t;
            t.solve();
            EXPECT_NEAR(t.p.objective_value(), 153.675, kTol);
        }
    };
    auto limited_mips = [] {
        for (int i = 0; i < 2; ++i) {
            HardKnapsack k;
            Settings s;
            s.time_limit = 0.3;
            k.solve(s);
            EXPECT_EQ(k.p.status_word(), 0x05);
        }
    };
    std::thread a(transports), b(limited_mips), c(transports);
    a.join();
    b.join();
    c.join();
}

TEST(Optim, LogGoesToTheSinkLineByLineAndNeverToTheConsole) {
    Transport t;
    std::vector<std::string> lines;
    Settings s;
    s.log = 1;
    ::testing::internal::CaptureStdout();
    t.p.solve(Sense::Minimise, t.cost(), 0, s, [&](std::string_view line) { lines.emplace_back(line); }, nullptr);
    std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(console, "");
    ASSERT_GT(lines.size(), 3u);
    bool objective_line = false;
    for (const auto &line : lines) {
        EXPECT_EQ(line.find('\n'), std::string::npos);
        objective_line |= line.find("Objective value") != std::string::npos;
    }
    EXPECT_TRUE(objective_line);
    // Off: nothing reaches the sink.
    lines.clear();
    s.log = 0;
    ::testing::internal::CaptureStdout();
    t.p.solve(Sense::Minimise, t.cost(), 0, s, [&](std::string_view line) { lines.emplace_back(line); }, nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(lines.empty());
}

TEST(Optim, ThreadsSettingIsFixedByTheProcesssFirstSolve) {
    // Settings above the cores this process may use are refused.
    if (usable_cores() < 2) GTEST_SKIP() << "needs two usable cores";
    Transport t;
    Settings s;
    s.threads = 1;
    s.log = 1;
    std::vector<std::string> lines;
    auto sink = [&](std::string_view line) { lines.emplace_back(line); };
    t.p.solve(Sense::Minimise, t.cost(), 0, s, sink, nullptr);
    EXPECT_EQ(t.p.status_word(), 0x03);
    // Whatever the first solve fixed (1 or, after other tests, the
    // default), 2 differs: it is not applied, the solve still succeeds.
    s.threads = 2;
    lines.clear();
    t.p.solve(Sense::Minimise, t.cost(), 0, s, sink, nullptr);
    EXPECT_EQ(t.p.status_word(), 0x03);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("threads setting 2 not applied"), std::string::npos) << lines[0];
}

TEST(Optim, SettingsReachTheSolver) {
    // A gap of 100% accepts the first solution found; presolve off still
    // solves; a negative time limit is the default (none).
    Problem p;
    int32_t x = column(p, "x", VarKind::Integer, 0, 10), y = column(p, "y", VarKind::Integer, 0, 10);
    Term row[] = {{x, 2}, {y, 3}};
    p.set_row("r", row, -kInf, 12.5);
    Term objective[] = {{x, 1}, {y, 1}};
    Settings s;
    s.presolve = 0;
    s.time_limit = -1;
    s.mip_rel_gap = 0;
    p.solve(Sense::Maximise, objective, 0, s, nullptr, nullptr);
    EXPECT_EQ(p.status_word(), 0x03);
    EXPECT_NEAR(p.objective_value(), 6, kTol);  // x = 6, y = 0
    s.time_limit = 0;  // no time at all: not finished
    p.solve(Sense::Maximise, objective, 0, s, nullptr, nullptr);
    EXPECT_EQ(p.status_word() & kResultMask, kResultNotFinished);
}

TEST(Optim, ValuesStayPutUntilTheNextSolveAndAreZeroWithout) {
    Transport t;
    t.solve();
    const double *v = t.p.column_value(t.x[0][1]);
    EXPECT_NEAR(*v, 300, kTol);
    int32_t late = column(t.p, "late");
    EXPECT_NEAR(*v, 300, kTol);  // a new column moves nothing
    ASSERT_NE(t.p.column_value(late), nullptr);
    EXPECT_EQ(*t.p.column_value(late), 0);
    EXPECT_EQ(*t.p.column_value(-1), 0);
    EXPECT_EQ(*t.p.row_activity(99), 0);
    EXPECT_EQ(t.p.row_dual(99), 0);
    EXPECT_EQ(t.p.row_slack(-3), 0);
}

TEST(Optim, ResetDropsTheProblem) {
    TempDir dir;
    Transport t;
    t.solve();
    t.p.reset();
    EXPECT_FALSE(t.p.exists());
    EXPECT_EQ(t.p.status_word(), kStatusNone);
    EXPECT_EQ(t.p.columns(), 0);
    EXPECT_EQ(t.p.rows(), 0);
    EXPECT_EQ(t.p.find_row("supply(seattle)"), -1);
    EXPECT_EQ(t.p.objective_value(), 0);
    EXPECT_EQ(*t.p.column_value(0), 0);
    EXPECT_EQ(t.p.export_to("", dir / "t.lp"), ExportResult::NoProblem);
    // The problem builds anew from nothing.
    int32_t x = column(t.p, "x", VarKind::Continuous, 0, 3);
    EXPECT_EQ(x, 0);
    Term row[] = {{x, 1}};
    EXPECT_EQ(t.p.set_row("supply(seattle)", row, -kInf, 2), 0);
    t.p.solve(Sense::Maximise, row, 0, {}, nullptr, nullptr);
    EXPECT_NEAR(t.p.objective_value(), 2, kTol);
}

}  // namespace
}  // namespace kval::optim
