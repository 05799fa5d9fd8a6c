// Re-solves on the solver instance a problem keeps: after each change of
// a sequence (costs, bounds, the objective's sense and constant, rows
// restated, added or emptied, columns added, infeasible and unbounded
// turns), the warm re-solve gives what a solve from nothing gives; and
// which changes the session passes in place, which whole.
#include "optim/hessian.h"
#include "optim/highs_session.h"
#include "optim/problem.h"
#include "optim/row_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace kval::optim {
namespace {

constexpr double kInf = INFINITY;

// Two problems taken through the same statements: `warm` re-solves on its
// kept instance, `cold` solves every time on a new one from nothing (the
// warm-start setting off).
struct Twin {
    Problem warm, cold;
    Settings warm_settings, cold_settings;
    int64_t warm_iterations = 0, cold_iterations = 0;

    Twin() { cold_settings.warm_start = 0; }

    int32_t add_column(const std::string &name, VarKind kind, double lower, double upper) {
        int32_t c = warm.add_column(name, kind, lower, upper);
        EXPECT_EQ(cold.add_column(name, kind, lower, upper), c);
        return c;
    }
    void set_bounds(int32_t column, double lower, double upper) {
        warm.set_bounds(column, lower, upper);
        cold.set_bounds(column, lower, upper);
    }
    int32_t set_row(const std::string &name, const std::vector<Term> &terms, double lower, double upper) {
        int32_t r = warm.set_row(name, terms, lower, upper);
        EXPECT_EQ(cold.set_row(name, terms, lower, upper), r);
        return r;
    }
    void solve(Sense sense, const std::vector<Term> &objective, double constant) {
        warm.solve(sense, objective, constant, warm_settings, nullptr, nullptr);
        cold.solve(sense, objective, constant, cold_settings, nullptr, nullptr);
        warm_iterations += warm.facts().iterations;
        cold_iterations += cold.facts().iterations;
    }
    // The two results agree: status, objective, and, with a solution,
    // every value and dual.
    void expect_same(const std::string &step) const {
        SCOPED_TRACE(step);
        ASSERT_EQ(warm.status_word(), cold.status_word());
        if (!(warm.status_word() & kSolutionAvailable)) return;
        auto near = [](double a, double b) { return std::fabs(a - b) <= 1e-6 * std::max(1.0, std::fabs(b)); };
        EXPECT_PRED2(near, warm.objective_value(), cold.objective_value());
        for (int32_t c = 0; c < warm.columns(); ++c) {
            EXPECT_PRED2(near, *warm.column_value(c), *cold.column_value(c)) << "column " << c;
            EXPECT_PRED2(near, warm.column_reduced_cost(c), cold.column_reduced_cost(c)) << "column " << c;
        }
        for (int32_t r = 0; r < warm.rows(); ++r) {
            EXPECT_PRED2(near, *warm.row_activity(r), *cold.row_activity(r)) << "row " << r;
            EXPECT_PRED2(near, warm.row_dual(r), cold.row_dual(r)) << "row " << r;
        }
    }
    // The ranges of an LP, read from the kept instance before the next
    // change is passed to it: those of the solve from nothing.
    void expect_same_ranges(const std::string &step) const {
        SCOPED_TRACE(step);
        auto same = [](double a, double b) {
            return (std::isinf(a) && a == b) || std::fabs(a - b) <= 1e-6 * std::max(1.0, std::fabs(b));
        };
        for (bool upper : {false, true}) {
            EXPECT_PRED2(same, warm.column_cost_range(0, upper), cold.column_cost_range(0, upper));
            EXPECT_PRED2(same, warm.row_bound_range(0, upper), cold.row_bound_range(0, upper));
        }
    }
};

// A production LP with random data (so that its optima are unique): make
// x[j] in [0, 10] for profit[j], within capacities `cap_i` (<=) and limits
// `limit_j` (x[j] <= limit, under 10) and with orders `order_k` to meet (>=).
struct Production {
    Twin t;
    std::mt19937 random{20270103};
    std::vector<int32_t> x;
    std::vector<double> profit;
    std::vector<std::vector<Term>> cap_terms;
    std::vector<double> cap;
    std::vector<std::vector<Term>> order_terms;
    std::vector<double> order, limit;  // sides of the orders, and of a row per x[j] (x[j] <= limit)
    Sense sense = Sense::Maximise;
    double constant = 0;

    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); }

    Production() {
        for (int j = 0; j < 12; ++j) {
            x.push_back(t.add_column("x" + std::to_string(j), VarKind::Continuous, 0, 10));
            profit.push_back(uniform(1, 9));
        }
        for (int i = 0; i < 6; ++i) {
            std::vector<Term> terms;
            for (int32_t c : x)
                if (uniform(0, 1) < 0.7) terms.push_back({c, uniform(0.5, 4)});
            cap_terms.push_back(terms);
            cap.push_back(uniform(20, 60));
            t.set_row("cap" + std::to_string(i), terms, -kInf, cap.back());
        }
        for (int k = 0; k < 2; ++k) {
            std::vector<Term> terms;
            for (int j = k; j < 12; j += 2) terms.push_back({x[size_t(j)], uniform(0.5, 2)});
            order_terms.push_back(terms);
            order.push_back(uniform(3, 8));
            t.set_row("order" + std::to_string(k), terms, order.back(), kInf);
        }
        for (size_t j = 0; j < x.size(); ++j) {
            limit.push_back(uniform(8, 9.5));
            restate_limit(j);
        }
    }
    std::vector<Term> objective() const {
        std::vector<Term> terms;
        for (size_t j = 0; j < x.size(); ++j) terms.push_back({x[j], profit[j]});
        return terms;
    }
    void restate_cap(size_t i) { t.set_row("cap" + std::to_string(i), cap_terms[i], -kInf, cap[i]); }
    void restate_order(size_t k) { t.set_row("order" + std::to_string(k), order_terms[k], order[k], kInf); }
    void restate_limit(size_t j) { t.set_row("limit" + std::to_string(j), {{x[j], 1}}, -kInf, limit[j]); }
    void solve(const std::string &step) {
        t.solve(sense, objective(), constant);
        t.expect_same(step);
    }
};

TEST(OptimResolve, TwentyChangesOfMixedKindsGiveWhatSolvesFromNothingGive) {
    Production m;
    m.solve("first solve");
    ASSERT_EQ(m.t.warm.status_word(), kSolutionAvailable | kResultOptimal);
    const std::vector<std::pair<std::string, std::function<void()>>> changes = {
        {"a cost", [&] { m.profit[3] += 4.5; }},
        {"an upper bound", [&] { m.t.set_bounds(m.x[5], 0, 2.5); }},
        {"a capacity", [&] { m.cap[0] *= 0.6, m.restate_cap(0); }},
        {"a coefficient", [&] { m.cap_terms[1][0].coefficient *= 3, m.restate_cap(1); }},
        {"an entry gone, one new",
         [&] {
             auto &terms = m.cap_terms[2];
             int32_t gone = terms.front().column;
             terms.erase(terms.begin());
             for (int32_t c : m.x)
                 if (c != gone && std::none_of(terms.begin(), terms.end(), [&](const Term &t) { return t.column == c; })) {
                     terms.push_back({c, 2.25});
                     break;
                 }
             m.restate_cap(2);
         }},
        {"a row added", [&] { m.t.set_row("pair", {{m.x[0], 1}, {m.x[1], 1.5}, {m.x[2], 0.75}}, -kInf, 9); }},
        {"a column added, in a new row and a restated one",
         [&] {
             int32_t y = m.t.add_column("y", VarKind::Continuous, 0, 8);
             m.x.push_back(y);
             m.profit.push_back(7.25);
             m.t.set_row("y_room", {{y, 1}, {m.x[4], 0.5}}, -kInf, 6.5);
             m.cap_terms[3].push_back({y, 1.75});
             m.restate_cap(3);
         }},
        {"several costs",
         [&] {
             for (size_t j = 0; j < m.profit.size(); j += 3) m.profit[j] *= 0.7;
         }},
        {"minimise", [&] { m.sense = Sense::Minimise; }},
        {"the objective's constant", [&] { m.constant = 12.5; }},
        {"a lower bound", [&] { m.t.set_bounds(m.x[7], 1.5, 10); }},
        {"infeasible", [&] { m.t.set_row("never", {{m.x[0], 1}}, 11, kInf); }},
        {"feasible again", [&] { m.t.set_row("never", {{m.x[0], 1}}, 2, kInf); }},
        {"maximise", [&] { m.sense = Sense::Maximise; }},
        {"a row emptied and freed", [&] { m.t.set_row("pair", {}, -kInf, kInf); }},
        {"every row restated",
         [&] {
             for (size_t i = 0; i < m.cap.size(); ++i) m.cap[i] += 1.5, m.restate_cap(i);
             for (size_t k = 0; k < m.order.size(); ++k) m.order[k] += 0.5, m.restate_order(k);
             for (size_t j = 0; j < m.limit.size(); ++j) m.limit[j] -= 0.25, m.restate_limit(j);
         }},
        {"unbounded",
         [&] {
             m.t.set_bounds(m.x[9], 0, kInf);
             for (auto &terms : m.cap_terms)
                 std::erase_if(terms, [&](const Term &t) { return t.column == m.x[9]; });
             for (size_t i = 0; i < m.cap.size(); ++i) m.restate_cap(i);
             m.limit[9] = kInf, m.restate_limit(9);
         }},
        {"bounded again", [&] { m.t.set_bounds(m.x[9], 0, 4); }},
        {"an equality row added", [&] { m.t.set_row("balance", {{m.x[1], 1}, {m.x[2], -1}}, 0.5, 0.5); }},
        {"two columns added, one cost cut",
         [&] {
             for (const char *name : {"z1", "z2"}) {
                 m.x.push_back(m.t.add_column(name, VarKind::Continuous, 0, 3));
                 m.profit.push_back(2.5);
             }
             m.t.set_row("z_room", {{m.x[m.x.size() - 1], 1}, {m.x[m.x.size() - 2], 1}}, -kInf, 4);
             m.profit[1] = 0.5;
         }},
    };
    ASSERT_EQ(changes.size(), 20u);
    int settled = 0;
    for (const auto &[step, change] : changes) {
        change();
        m.solve(step);
        if ((m.t.warm.status_word() & kResultMask) != kResultOptimal) continue;
        ++settled;
        if (settled % 2) m.t.expect_same_ranges(step);  // every other: some passes follow unread ranges
    }
    EXPECT_GE(settled, 17);  // the infeasible and unbounded turns are the others
    // The re-solves went on from the last basis: fewer iterations in all.
    EXPECT_LT(m.t.warm_iterations, m.t.cold_iterations);
}

TEST(OptimResolve, AWarmLpAfterACostChangeTakesFewIterations) {
    Production m;
    // Without presolve, which would leave the cold solve too few
    // iterations to tell the two apart.
    m.t.warm_settings.presolve = m.t.cold_settings.presolve = 0;
    m.solve("first solve");
    int64_t cold = m.t.cold.facts().iterations;
    ASSERT_GT(cold, 3);
    m.profit[2] += 0.01;  // small enough to keep the basis optimal
    m.solve("a small cost change");
    EXPECT_EQ(m.t.warm.facts().iterations, 0);
    EXPECT_EQ(m.t.cold.facts().iterations, cold);
}

// A knapsack MIP taken through changes: the same optimum as a solve from
// nothing at every step.
TEST(OptimResolve, MipChangesGiveWhatSolvesFromNothingGive) {
    Twin t;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> gain(1, 20), weight(1, 9);
    std::vector<Term> objective, room;
    for (int i = 0; i < 14; ++i) {
        int32_t c = t.add_column("b" + std::to_string(i), VarKind::Binary, 0, 1);
        objective.push_back({c, gain(random)});
        room.push_back({c, weight(random)});
    }
    int32_t n = t.add_column("n", VarKind::Integer, 0, 5);
    objective.push_back({n, 3.3});
    room.push_back({n, 2.1});
    t.set_row("room", room, -kInf, 25);
    const std::vector<std::pair<std::string, std::function<void()>>> changes = {
        {"first solve", [] {}},
        {"a gain", [&] { objective[3].coefficient += 15; }},
        {"a bound", [&] { t.set_bounds(n, 0, 1); }},
        {"room restated", [&] { t.set_row("room", room, -kInf, 31); }},
        {"a row added", [&] { t.set_row("pick", {{0, 1}, {1, 1}, {2, 1}}, -kInf, 1); }},
        {"an integer column added",
         [&] {
             int32_t m = t.add_column("m", VarKind::Integer, 0, 4);
             objective.push_back({m, 4.1});
             room.push_back({m, 3.05});
             t.set_row("room", room, -kInf, 31);
         }},
    };
    for (const auto &[step, change] : changes) {
        change();
        t.solve(Sense::Maximise, objective, 0);
        t.expect_same(step);
        EXPECT_EQ(t.warm.status_word(), kSolutionAvailable | kResultOptimal) << step;
    }
}


// A problem held in plain arrays, as the session sees it.
struct Plain {
    std::vector<double> lower{0, 0, 0}, upper{4, 4, 4}, cost{1, 2, 3};
    std::vector<VarKind> kinds{3, VarKind::Continuous};
    RowStore rows;
    Hessian hessian;
    Sense sense = Sense::Maximise;
    double offset = 0;

    Plain() {
        for (int r = 0; r < 4; ++r) {
            const Term terms[] = {{0, 1.0 + r}, {1, 1}, {2, 0.5}};
            rows.append(terms, -kInf, 10 + r, columns());
        }
    }
    int32_t columns() const { return int32_t(kinds.size()); }
    void add_column(VarKind kind) {
        lower.push_back(0), upper.push_back(1), cost.push_back(1), kinds.push_back(kind);
    }
    ProblemView view() const {
        ProblemView v;
        v.columns = columns();
        v.column_lower = lower.data();
        v.column_upper = upper.data();
        v.kinds = kinds.data();
        v.cost = cost.data();
        v.offset = offset;
        v.sense = sense;
        v.rows = &rows;
        v.hessian = &hessian;
        return v;
    }
};

struct SessionCase {
    const char *change;
    // Changes the problem, noting in the session what it must be told.
    std::function<void(Plain &, HighsSession &)> apply;
    PassResult result;
    bool in_place;
};

TEST(OptimSession, PassesChangesInPlaceWhereItCanAndTheProblemWholeElse) {
    const Term row_terms[] = {{0, 2}, {2, 1}};
    const SessionCase cases[] = {
        {"nothing", [](Plain &, HighsSession &) {}, PassResult::Ok, true},
        {"a cost", [](Plain &p, HighsSession &) { p.cost[1] = 5; }, PassResult::Ok, true},
        {"a bound", [](Plain &p, HighsSession &s) { p.upper[0] = 2, s.note_bounds(0); }, PassResult::Ok, true},
        {"a row restated",
         [&](Plain &p, HighsSession &s) { p.rows.replace(1, row_terms, 1, 3, p.columns()), s.note_restated(1); },
         PassResult::Ok, true},
        {"a row added", [&](Plain &p, HighsSession &) { p.rows.append(row_terms, 1, 3, p.columns()); },
         PassResult::Ok, true},
        {"a column added, in a new row",
         [](Plain &p, HighsSession &) {
             p.add_column(VarKind::Continuous);
             const Term terms[] = {{3, 1}, {0, 1}};
             p.rows.append(terms, -kInf, 2, p.columns());
         },
         PassResult::Ok, true},
        {"the sense and the constant", [](Plain &p, HighsSession &) { p.sense = Sense::Minimise, p.offset = 2; },
         PassResult::Ok, true},
        {"every row restated, many times",
         [&](Plain &p, HighsSession &s) {
             for (int k = 0; k < 5; ++k)
                 for (int32_t r = 0; r < p.rows.rows(); ++r) p.rows.replace(r, row_terms, 0, 9, p.columns()), s.note_restated(r);
         },
         PassResult::Ok, true},
        {"many bounds", [](Plain &p, HighsSession &s) {
             for (int k = 0; k < 100; ++k) p.upper[0] = 3, s.note_bounds(0);
         }, PassResult::Ok, true},
        {"an integer column added to an LP", [](Plain &p, HighsSession &) { p.add_column(VarKind::Integer); },
         PassResult::Ok, false},
        {"a quadratic objective",
         [](Plain &p, HighsSession &) {
             const QuadTerm square[] = {{0, 0, -1}};
             ASSERT_EQ(build_hessian(square, p.columns(), p.hessian), HessianBuild::Ok);
         },
         PassResult::Ok, false},
        {"a coefficient not finite",
         [](Plain &p, HighsSession &s) {
             const Term terms[] = {{0, NAN}};
             p.rows.replace(0, terms, 0, 1, p.columns()), s.note_restated(0);
         },
         PassResult::Invalid, false},
        {"bounds that cross", [](Plain &p, HighsSession &s) { p.lower[2] = 5, s.note_bounds(2); },
         PassResult::Infeasible, false},
    };
    for (const SessionCase &c : cases) {
        SCOPED_TRACE(c.change);
        Plain p;
        HighsSession s;
        ASSERT_NE(s.open(true), nullptr);
        ASSERT_EQ(s.pass(p.view()), PassResult::Ok);
        EXPECT_FALSE(s.passed_changes());  // the first pass is whole
        s.close(true);
        c.apply(p, s);
        ASSERT_NE(s.open(true), nullptr);
        EXPECT_EQ(s.pass(p.view()), c.result);
        EXPECT_EQ(s.passed_changes(), c.in_place);
        s.close(true);
    }
}

TEST(OptimSession, ManyRestatedRowsOrAnInstanceNotKeptArePassedWhole) {
    Plain p;
    for (int r = 0; r < 40; ++r) {
        const Term terms[] = {{r % 3, 1}};
        p.rows.append(terms, -kInf, 5, p.columns());
    }
    HighsSession s;
    s.open(true);
    ASSERT_EQ(s.pass(p.view()), PassResult::Ok);
    s.close(true);
    const Term terms[] = {{1, 2}};
    for (int32_t r = 0; r < p.rows.rows(); ++r) p.rows.replace(r, terms, -kInf, 6, p.columns()), s.note_restated(r);
    s.open(true);
    ASSERT_EQ(s.pass(p.view()), PassResult::Ok);
    EXPECT_FALSE(s.passed_changes());
    s.close(false);  // given up: the next pass is whole
    s.open(true);
    ASSERT_EQ(s.pass(p.view()), PassResult::Ok);
    EXPECT_FALSE(s.passed_changes());
    s.close(true);
    s.open(false);  // a new instance asked for
    ASSERT_EQ(s.pass(p.view()), PassResult::Ok);
    EXPECT_FALSE(s.passed_changes());
    s.close(true);
    // After a bad pass the instance still holds the last problem.
    p.lower[0] = 7, s.note_bounds(0);
    s.open(true);
    EXPECT_EQ(s.pass(p.view()), PassResult::Infeasible);
    p.lower[0] = 1;
    s.open(true);
    EXPECT_EQ(s.pass(p.view()), PassResult::Ok);
    EXPECT_TRUE(s.passed_changes());
}

}  // namespace
}  // namespace kval::optim
