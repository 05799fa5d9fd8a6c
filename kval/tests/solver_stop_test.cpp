// How soon a stop request ends a solve, in each of the solver's phases
// that read it: the simplex method (an LP), the interior point method and
// the MIP search. The request is read at every call of the solver's
// interrupt callbacks; each phase must end within 200 ms of it.
#include "optim/highs_callback.h"
#include "optim/problem.h"

#include <gtest/gtest.h>

#include <interfaces/highs_c_api.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace kval::optim {
namespace {

constexpr double kInf = INFINITY;
constexpr double kLatencyMs = 200;
using Clock = std::chrono::steady_clock;

// Runs `solve` (which reads `interrupt`), asks it to stop `wait_ms` after
// `phase` has begun (set by the solve; null: when it starts), and gives
// the milliseconds from the request to the solve's return, or a negative
// number when the solve ended before it was asked.
double stop_latency_ms(std::atomic<int> &interrupt, int wait_ms, const std::function<void()> &solve,
                       const std::atomic<bool> *phase = nullptr) {
    std::atomic<bool> done{false};
    Clock::time_point asked{}, ended{};
    std::thread runner([&] {
        solve();
        ended = Clock::now();
        done.store(true);
    });
    while (phase && !phase->load() && !done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto begin = Clock::now();
    while (!done.load() && Clock::now() - begin < std::chrono::milliseconds(wait_ms))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    bool asked_in_time = !done.load();
    asked = Clock::now();
    interrupt.store(1);
    runner.join();
    if (!asked_in_time) return -1;
    double ms = std::chrono::duration<double, std::milli>(ended - asked).count();
    std::printf("stop to return: %.1f ms\n", ms);
    return ms;
}

// A transportation LP of n supplies and n demands with random costs, as
// the column-wise arrays the solver's C interface takes.
struct TransportArrays {
    int n;
    std::vector<double> cost, lower, upper, row_lower, row_upper, value;
    std::vector<HighsInt> start, index;
    explicit TransportArrays(int size) : n(size) {
        std::mt19937 random(7);
        std::uniform_real_distribution<double> unit_cost(1, 100);
        size_t columns = size_t(n) * size_t(n);
        cost.resize(columns);
        lower.assign(columns, 0);
        upper.assign(columns, kInf);
        for (size_t c = 0; c < columns; ++c) {
            cost[c] = unit_cost(random);
            start.push_back(HighsInt(2 * c));
            index.push_back(HighsInt(c / size_t(n)));
            index.push_back(HighsInt(size_t(n) + c % size_t(n)));
            value.push_back(1);
            value.push_back(1);
        }
        start.push_back(HighsInt(2 * columns));
        row_lower.assign(size_t(n), -kInf);
        row_upper.assign(size_t(n), 1100);
        row_lower.resize(2 * size_t(n), 1000);
        row_upper.resize(2 * size_t(n), kInf);
    }
};

TEST(SolverStop, EndsTheSimplexMethodSoon) {
    // 490,000 columns: about a second of simplex iterations.
    const int n = 700;
    TransportArrays t(n);
    Problem p;
    std::vector<std::vector<std::string>> texts(2);
    for (int i = 0; i < n; ++i) texts[0].push_back(std::to_string(i)), texts[1].push_back(std::to_string(i));
    int32_t first = p.add_column_grid("ship", texts, VarKind::Continuous, 0, kInf);
    ASSERT_GE(first, 0);
    for (int i = 0; i < n; ++i) {
        std::vector<Term> supply, demand;
        for (int j = 0; j < n; ++j) {
            supply.push_back({first + i * n + j, 1});
            demand.push_back({first + j * n + i, 1});
        }
        p.set_row("supply" + std::to_string(i), supply, -kInf, 1100);
        p.set_row("demand" + std::to_string(i), demand, 1000, kInf);
    }
    std::vector<Term> objective;
    for (int32_t c = 0; c < n * n; ++c) objective.push_back({first + c, t.cost[size_t(c)]});
    // The simplex method's iterations begin with the header of their log.
    std::atomic<bool> iterating{false};
    LogSink log = [&](std::string_view line) {
        if (line.find("Iteration") != std::string_view::npos) iterating.store(true);
    };
    Settings settings;
    settings.log = 1;
    std::atomic<int> interrupt{0};
    double ms = stop_latency_ms(
        interrupt, 100, [&] { p.solve(Sense::Minimise, objective, 0, settings, log, &interrupt); }, &iterating);
    ASSERT_TRUE(iterating.load());
    ASSERT_GE(ms, 0) << "the LP was solved before the request: make it larger";
    EXPECT_LT(ms, kLatencyMs);
    EXPECT_EQ(p.status_word() & ~kSolutionAvailable, kStoppedByRequest | kResultNotFinished);
}

TEST(SolverStop, EndsTheMipSearchSoon) {
    // Market split: any point is feasible, proving that no split is exact
    // takes the search far longer than the wait.
    Problem p;
    std::mt19937 random(11);
    std::uniform_int_distribution<int> draw(0, 99);
    const int items = 40, splits = 5;
    std::vector<int32_t> x;
    for (int j = 0; j < items; ++j) x.push_back(p.add_column("x" + std::to_string(j), VarKind::Binary, 0, 1));
    std::vector<Term> objective;
    for (int i = 0; i < splits; ++i) {
        int32_t over = p.add_column("over" + std::to_string(i), VarKind::Continuous, 0, kInf);
        int32_t under = p.add_column("under" + std::to_string(i), VarKind::Continuous, 0, kInf);
        std::vector<Term> row{{under, 1}, {over, -1}};
        double total = 0;
        for (int j = 0; j < items; ++j) {
            int a = draw(random);
            row.push_back({x[size_t(j)], double(a)});
            total += a;
        }
        double half = std::floor(total / 2);
        p.set_row("split" + std::to_string(i), row, half, half);
        objective.push_back({over, 1});
        objective.push_back({under, 1});
    }
    std::atomic<int> interrupt{0};
    double ms = stop_latency_ms(interrupt, 500,
                                [&] { p.solve(Sense::Minimise, objective, 0, {}, nullptr, &interrupt); });
    ASSERT_GE(ms, 0) << "the MIP was solved before the request";
    EXPECT_LT(ms, kLatencyMs);
    EXPECT_EQ(p.status_word(), kStoppedByRequest | kResultNotFinished | kSolutionAvailable);
}

// The interior point method is not chosen for a model's LP (the solver's
// choice is the simplex method), so its stop is checked through the
// callback entry point the solve uses, with the method set on the solver.
TEST(SolverStop, EndsTheInteriorPointMethodSoon) {
    TransportArrays t(700);
    void *h = Highs_create();
    ASSERT_NE(h, nullptr);
    Highs_setBoolOptionValue(h, "output_flag", 0);
    Highs_setStringOptionValue(h, "solver", "ipm");
    Highs_setStringOptionValue(h, "presolve", "off");
    HighsInt columns = HighsInt(t.cost.size()), rows = 2 * t.n;
    ASSERT_NE(Highs_passLp(h, columns, rows, 2 * columns, kHighsMatrixFormatColwise, kHighsObjSenseMinimize, 0,
                           t.cost.data(), t.lower.data(), t.upper.data(), t.row_lower.data(), t.row_upper.data(),
                           t.start.data(), t.index.data(), t.value.data()),
              kHighsStatusError);
    struct Watch {
        std::atomic<int> interrupt{0};
        int ipm_calls = 0;
    } watch;
    auto on_call = [](int type, const char *, bool *stop, void *user) {
        auto *w = static_cast<Watch *>(user);
        if (type == kHighsCallbackIpmInterrupt) ++w->ipm_calls;
        if (stop && w->interrupt.load(std::memory_order_relaxed)) *stop = true;
    };
    ASSERT_TRUE(set_solver_callback(h, on_call, &watch));
    ASSERT_EQ(Highs_startCallback(h, kHighsCallbackIpmInterrupt), kHighsStatusOk);
    double ms = stop_latency_ms(watch.interrupt, 250, [&] { Highs_run(h); });
    HighsInt model = Highs_getModelStatus(h);
    Highs_destroy(h);
    ASSERT_GE(ms, 0) << "the LP was solved before the request: make it larger";
    EXPECT_GT(watch.ipm_calls, 0);
    EXPECT_LT(ms, kLatencyMs);
    EXPECT_EQ(model, kHighsModelStatusInterrupt);
}

}  // namespace
}  // namespace kval::optim
