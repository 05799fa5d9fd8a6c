// The irreducible infeasible subsets of small infeasible problems, checked
// against conflicts worked out by hand, and the cases the solver's own
// search must not be asked about (it ends the process on some of them).
#include "optim/iis.h"
#include "optim/isolated.h"
#include "optim/problem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <cmath>
#include <string>
#include <vector>

namespace kval::optim {
namespace {

constexpr double kInf = INFINITY;

struct IisCase {
    const char *name;
    // Builds the problem and gives its objective.
    std::vector<Term> (*build)(Problem &p);
    // The subset by hand, as the problem's text gives it (any order).
    std::vector<std::string> conflict;
};

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    size_t begin = 0;
    for (size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1)
        out.push_back(text.substr(begin, end - begin));
    if (begin < text.size()) out.push_back(text.substr(begin));
    std::sort(out.begin(), out.end());
    return out;
}

// Two plants with 350 + 600 cases, three markets asking for 1025: the
// capacities and demands together conflict, no column bound takes part
// (the shipments' lower bounds of 0 are not needed to see it).
std::vector<Term> transport(Problem &p) {
    const char *plants[] = {"seattle", "san-diego"};
    const char *markets[] = {"new-york", "chicago", "topeka"};
    int32_t x[2][3];
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j)
            x[i][j] = p.add_column(std::string("ship(") + plants[i] + "," + markets[j] + ")", VarKind::Continuous, 0,
                                   kInf);
    const double capacity[] = {350, 600}, need[] = {325, 300, 400};
    for (int i = 0; i < 2; ++i) {
        std::vector<Term> t;
        for (int j = 0; j < 3; ++j) t.push_back({x[i][j], 1});
        p.set_row(std::string("supply(") + plants[i] + ")", t, -kInf, capacity[i]);
    }
    for (int j = 0; j < 3; ++j) {
        std::vector<Term> t;
        for (int i = 0; i < 2; ++i) t.push_back({x[i][j], 1});
        p.set_row(std::string("meet(") + markets[j] + ")", t, need[j], kInf);
    }
    return {{x[0][0], 1}};
}

// x >= 5 and x <= 3 for a free x; the row on y is not part of it.
std::vector<Term> two_rows(Problem &p) {
    int32_t x = p.add_column("x", VarKind::Continuous, -kInf, kInf), y = p.add_column("y", VarKind::Continuous, 0, kInf);
    const Term tx[] = {{x, 1}}, ty[] = {{y, 1}};
    p.set_row("low", tx, 5, kInf);
    p.set_row("high", tx, -kInf, 3);
    p.set_row("other", ty, -kInf, 10);
    return {{x, 1}, {y, 1}};
}

// x in [0, 4], y in [0, 3] cannot reach x + y >= 10: the row's lower side
// and both upper bounds; the second row and the lower bounds are not part.
std::vector<Term> bounds(Problem &p) {
    int32_t x = p.add_column("x", VarKind::Continuous, 0, 4), y = p.add_column("y", VarKind::Continuous, 0, 3);
    const Term sum[] = {{x, 1}, {y, 1}}, diff[] = {{x, 1}, {y, -1}};
    p.set_row("reach", sum, 10, kInf);
    p.set_row("spread", diff, -kInf, 100);
    return {{x, 1}};
}

// An equality that the bounds cannot meet: x + y = 10 with x <= 2, y <= 3
// (its lower side is the one in conflict).
std::vector<Term> equality(Problem &p) {
    int32_t x = p.add_column("x", VarKind::Continuous, 0, 2), y = p.add_column("y", VarKind::Continuous, 0, 3);
    const Term sum[] = {{x, 1}, {y, 1}};
    p.set_row("total", sum, 10, 10);
    return {{x, 1}};
}

// A column whose bounds cross: the subset is its bounds alone.
std::vector<Term> crossed(Problem &p) {
    int32_t x = p.add_column("x", VarKind::Continuous, 0, 10), z = p.add_column("z", VarKind::Continuous, 2, 1);
    const Term tx[] = {{x, 1}};
    p.set_row("cap", tx, -kInf, 5);
    return {{x, 1}, {z, 1}};
}

const IisCase kCases[] = {
    {"transport", transport,
     {"constraint supply(seattle) <= 350", "constraint supply(san-diego) <= 600", "constraint meet(new-york) >= 325",
      "constraint meet(chicago) >= 300", "constraint meet(topeka) >= 400"}},
    {"two_rows", two_rows, {"constraint low >= 5", "constraint high <= 3"}},
    {"bounds", bounds, {"constraint reach >= 10", "bound x <= 4", "bound y <= 3"}},
    {"equality", equality, {"constraint total >= 10", "bound x <= 2", "bound y <= 3"}},
    {"crossed", crossed, {"bound 2 <= z <= 1"}},
};

class Iises : public ::testing::TestWithParam<IisCase> {};

TEST_P(Iises, AreTheConflictWorkedOutByHand) {
    const IisCase &c = GetParam();
    Problem p;
    std::vector<Term> objective = c.build(p);
    p.solve(Sense::Minimise, objective, 0, {}, nullptr, nullptr);
    ASSERT_EQ(p.status_word(), kSolutionAvailable | kResultInfeasible);
    EXPECT_EQ(p.iis().search, IisSearch::Found);
    std::vector<std::string> expected = c.conflict;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines_of(p.iis_text()), expected) << p.iis_text();
    EXPECT_FALSE(p.iis_note().empty());
}

INSTANTIATE_TEST_SUITE_P(Optim, Iises, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Iis, OfALargeProblemIsTheElasticLpsSubsetNotReduced) {
    // n plants of 10 against n markets asking for 10 and one more case:
    // beyond the limit the deletion filter (minutes here) is not run, and
    // the subset holds every row, with bounds that are not needed.
    const int n = 55;
    ASSERT_GT(n * n + 2 * n, kIisReduceLimit);
    Problem p;
    for (int i = 0; i < n * n; ++i) p.add_column("x" + std::to_string(i), VarKind::Continuous, 0, kInf);
    for (int i = 0; i < n; ++i) {
        std::vector<Term> supply, demand;
        for (int j = 0; j < n; ++j) supply.push_back({i * n + j, 1}), demand.push_back({j * n + i, 1});
        p.set_row("supply" + std::to_string(i), supply, -kInf, 10);
        p.set_row("demand" + std::to_string(i), demand, i == 0 ? 11 : 10, kInf);
    }
    const Term objective[] = {{0, 1}};
    p.solve(Sense::Minimise, objective, 0, {}, nullptr, nullptr);
    ASSERT_EQ(p.status_word(), kSolutionAvailable | kResultInfeasible);
    EXPECT_EQ(p.iis().search, IisSearch::FoundNotReduced);
    int rows = 0;
    for (const IisEntry &e : p.iis().entries) rows += e.row;
    EXPECT_EQ(rows, 2 * n);
    EXPECT_NE(p.iis_note().find("not reduced to an irreducible one"), std::string::npos) << p.iis_note();
    EXPECT_EQ(p.explanation(), p.iis_note());
}

TEST(Iis, OfAnIntegerProblemComesFromItsRelaxation) {
    // x, y integer in [0, 4] and [0, 3] with x + y >= 10: infeasible without
    // the integrality too, so the subset is that of the relaxation.
    Problem p;
    int32_t x = p.add_column("x", VarKind::Integer, 0, 4), y = p.add_column("y", VarKind::Integer, 0, 3);
    const Term sum[] = {{x, 1}, {y, 1}};
    p.set_row("reach", sum, 10, kInf);
    const Term objective[] = {{x, 1}};
    p.solve(Sense::Minimise, objective, 0, {}, nullptr, nullptr);
    ASSERT_EQ(p.status_word(), kSolutionAvailable | kResultInfeasible);
    EXPECT_EQ(lines_of(p.iis_text()), (std::vector<std::string>{"bound x <= 4", "bound y <= 3", "constraint reach >= 10"}));
}

TEST(Iis, OfAnIntegerProblemFeasibleWithoutIntegralityIsNotSearched) {
    // 2x = 1 for an integer x: the relaxation (x = 0.5) is feasible, where
    // the solver's search crashes; no subset, and the process goes on.
    Problem p;
    int32_t x = p.add_column("x", VarKind::Integer, 0, 5);
    const Term twice[] = {{x, 2}};
    p.set_row("half", twice, 1, 1);
    const Term objective[] = {{x, 1}};
    p.solve(Sense::Minimise, objective, 0, {}, nullptr, nullptr);
    ASSERT_EQ(p.status_word(), kSolutionAvailable | kResultInfeasible);
    EXPECT_EQ(p.iis().search, IisSearch::RelaxationFeasible);
    EXPECT_EQ(p.iis_text(), "");
    EXPECT_NE(p.iis_note().find("feasible without its integrality"), std::string::npos) << p.iis_note();
}

TEST(Iis, IsEmptyForOutcomesOtherThanInfeasible) {
    Problem p;
    int32_t x = p.add_column("x", VarKind::Continuous, 0, kInf);
    const Term tx[] = {{x, 1}};
    p.set_row("c", tx, 1, kInf);
    p.solve(Sense::Minimise, tx, 0, {}, nullptr, nullptr);
    EXPECT_EQ(p.status_word(), kSolutionAvailable | kResultOptimal);
    EXPECT_EQ(p.iis().search, IisSearch::NotTried);
    p.solve(Sense::Maximise, tx, 0, {}, nullptr, nullptr);
    EXPECT_EQ(p.status_word(), kSolutionAvailable | kResultUnbounded);
    EXPECT_EQ(p.iis_text(), "");
}

TEST(Iis, TheLogSaysWhereTheSubsetComesFrom) {
    Problem p;
    std::vector<Term> objective = two_rows(p);
    std::string log;
    Settings s;
    s.log = 1;
    p.solve(Sense::Minimise, objective, 0, s, [&](std::string_view line) { log += std::string(line) + "\n"; }, nullptr);
    EXPECT_NE(log.find("irreducible infeasible subset from the solver's IIS search (Highs_getIis"), std::string::npos)
        << log;
}

TEST(Iis, ASearchThatCrashesTheSolverCostsOnlyTheSubset) {
    // The solver's Highs_getIis reads past one of its own arrays on this
    // LP (the relaxation of a random MIP) and the process would end; in a
    // process of its own it ends that one.
    Problem p;
    int32_t x0 = p.add_column("x0", VarKind::Binary, 0, 1), x1 = p.add_column("x1", VarKind::Continuous, -5, 3),
            x2 = p.add_column("x2", VarKind::Binary, 0, 1), x3 = p.add_column("x3", VarKind::Continuous, -5, 3),
            x4 = p.add_column("x4", VarKind::Binary, 0, 1);
    const Term r0[] = {{x0, -1e6}, {x1, 7}, {x2, -1e6}, {x3, 1e-6}, {x4, -1e6}};
    const Term r1[] = {{x1, 7}, {x2, -1e6}, {x3, -1e6}, {x4, -2.5}};
    const Term r2[] = {{x2, 1e6}, {x4, -2.5}};
    const Term r3[] = {{x0, 1e-6}, {x1, 1e-6}, {x3, 1e6}, {x4, 0}};
    const Term r4[] = {{x1, 7}, {x3, 2.5}, {x4, 2.5}};
    p.set_row("r0", r0, -1, -1);
    p.set_row("r1", r1, 2.5, 2.5);
    p.set_row("r2", r2, -kInf, 1e-6);
    p.set_row("r3", r3, -2.5, -2.5);
    p.set_row("r4", r4, 3, 3);
    const Term objective[] = {{x0, -2.5}, {x1, 1}, {x3, 2.5}, {x4, 2.5}};
    p.solve(Sense::Minimise, objective, 0, {}, nullptr, nullptr);
    ASSERT_EQ(p.status_word(), kSolutionAvailable | kResultInfeasible);
    // Still here; whether this version's search crashes or not, what it
    // gives is an answer or an honest none.
    if (p.iis().search == IisSearch::Failed)
        EXPECT_NE(p.iis_note().find("ended abnormally (in a process of its own)"), std::string::npos) << p.iis_note();
    else
        EXPECT_EQ(p.iis().search, IisSearch::Found) << p.iis_note();
}

TEST(Isolated, GivesTheChildsAnswerOrSaysHowItEnded) {
    std::string answer;
    EXPECT_EQ(run_isolated([] { return std::string("an answer\0with a nul", 21); }, 5000, answer), IsolatedResult::Ok);
    EXPECT_EQ(answer, std::string("an answer\0with a nul", 21));
    EXPECT_EQ(run_isolated([]() -> std::string { std::abort(); }, 5000, answer), IsolatedResult::Crashed);
    EXPECT_EQ(answer, "");
    EXPECT_EQ(run_isolated([]() -> std::string { throw 1; }, 5000, answer), IsolatedResult::Crashed);
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(run_isolated(
                  [] {
                      std::this_thread::sleep_for(std::chrono::seconds(30));
                      return std::string("late");
                  },
                  200, answer),
              IsolatedResult::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
    EXPECT_EQ(answer, "");
}

TEST(Isolated, WhatTheChildWritesToItsStreamsStaysOutOfTheParents) {
    std::string answer;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    IsolatedResult run = run_isolated(
        []() -> std::string {
            std::fputs("an assertion's text\n", stderr);
            std::fputs("a log line\n", stdout);
            std::fflush(nullptr);
            std::abort();
        },
        5000, answer);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(run, IsolatedResult::Crashed);
}

}  // namespace
}  // namespace kval::optim
