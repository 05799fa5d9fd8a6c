// The quadratic part of an objective: HiGHS's lower triangle made from the
// model's terms, the convexity check, and solves through the Problem.
#include "optim/hessian.h"
#include "optim/problem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kval::optim {
namespace {

TEST(Hessian, TermsBecomeTheLowerTriangleMerged) {
    // 3 x0^2 + x1 x0 + x0 x1 + x2 x1 - x1 x2 (the last two cancel) + x2^2
    const QuadTerm terms[] = {{0, 0, 3}, {1, 0, 1}, {0, 1, 1}, {2, 1, 1}, {1, 2, -1}, {2, 2, 1}};
    Hessian h;
    ASSERT_EQ(build_hessian(terms, 4, h), HessianBuild::Ok);
    EXPECT_EQ(h.dimension, 4);
    EXPECT_EQ(h.start, (std::vector<int32_t>{0, 2, 2, 3, 3}));
    EXPECT_EQ(h.index, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(h.value, (std::vector<double>{6, 2, 2}));
}

TEST(Hessian, CancellingTermsLeaveNone) {
    const QuadTerm terms[] = {{0, 1, 2}, {1, 0, -2}};
    Hessian h;
    ASSERT_EQ(build_hessian(terms, 2, h), HessianBuild::Ok);
    EXPECT_TRUE(h.empty());
    EXPECT_EQ(check_convexity(h, Sense::Maximise), Convexity::Convex);
}

TEST(Hessian, BadTermsAreReported) {
    Hessian h;
    const QuadTerm outside[] = {{0, 2, 1}};
    EXPECT_EQ(build_hessian(outside, 2, h), HessianBuild::BadColumn);
    const QuadTerm negative[] = {{-1, 0, 1}};
    EXPECT_EQ(build_hessian(negative, 2, h), HessianBuild::BadColumn);
    const QuadTerm nan[] = {{0, 0, NAN}};
    EXPECT_EQ(build_hessian(nan, 2, h), HessianBuild::NotFinite);
    const QuadTerm overflow[] = {{0, 0, 1e308}, {0, 0, 1e308}};
    EXPECT_EQ(build_hessian(overflow, 2, h), HessianBuild::NotFinite);
}

struct ConvexityCase {
    const char *name;
    std::vector<QuadTerm> terms;
    Convexity minimise, maximise;
};

std::ostream &operator<<(std::ostream &o, const ConvexityCase &c) { return o << c.name; }

class Convexities : public ::testing::TestWithParam<ConvexityCase> {};

TEST_P(Convexities, AreTellByTheFactorisation) {
    const ConvexityCase &c = GetParam();
    Hessian h;
    ASSERT_EQ(build_hessian(c.terms, 5, h), HessianBuild::Ok);
    EXPECT_EQ(check_convexity(h, Sense::Minimise), c.minimise);
    EXPECT_EQ(check_convexity(h, Sense::Maximise), c.maximise);
}

const ConvexityCase kConvexities[] = {
    {"definite", {{0, 0, 2}, {0, 1, 1}, {1, 1, 3}}, Convexity::Convex, Convexity::NotConvex},
    {"negative_definite", {{0, 0, -2}, {0, 1, 1}, {1, 1, -3}}, Convexity::NotConvex, Convexity::Convex},
    // (x0 - x1)^2: singular, still semidefinite
    {"semidefinite", {{0, 0, 1}, {0, 1, -2}, {1, 1, 1}}, Convexity::Convex, Convexity::NotConvex},
    // a positive diagonal, yet indefinite: the solver itself would call a
    // local point optimal
    {"indefinite_positive_diagonal", {{0, 0, 1}, {0, 1, 4}, {1, 1, 1}}, Convexity::NotConvex, Convexity::NotConvex},
    // x0 x1 alone: a zero pivot with an entry below it
    {"bilinear", {{0, 1, 1}}, Convexity::NotConvex, Convexity::NotConvex},
    // (x0 + x1 + x2)^2 + x3^2, rank 2 in columns 0, 1, 2 and 4 (x4 only linear)
    {"rank_deficient_sum_of_squares",
     {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}, {0, 1, 2}, {0, 2, 2}, {1, 2, 2}, {3, 3, 1}},
     Convexity::Convex, Convexity::NotConvex},
    // the indefinite part is found after a semidefinite start
    {"indefinite_late", {{0, 0, 1}, {0, 1, -2}, {1, 1, 1}, {2, 2, 1}, {1, 2, 3}}, Convexity::NotConvex,
     Convexity::NotConvex},
};

INSTANTIATE_TEST_SUITE_P(Table, Convexities, ::testing::ValuesIn(kConvexities),
                         [](const auto &info) { return std::string(info.param.name); });

// The minimum-variance portfolio of three assets: w = S^-1 1 / 1' S^-1 1.
TEST(QuadraticSolve, MinimumVariancePortfolioMatchesTheClosedForm) {
    const double s[3][3] = {{0.04, 0.006, 0.002}, {0.006, 0.09, 0.009}, {0.002, 0.009, 0.0225}};
    Problem p;
    int32_t w[3];
    for (int i = 0; i < 3; ++i) w[i] = p.add_column("w" + std::to_string(i), VarKind::Continuous, -INFINITY, INFINITY);
    const Term budget[] = {{w[0], 1}, {w[1], 1}, {w[2], 1}};
    ASSERT_GE(p.set_row("budget", budget, 1, 1), 0);
    std::vector<QuadTerm> risk;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) risk.push_back({w[i], w[j], s[i][j]});
    ASSERT_EQ(p.solve(Sense::Minimise, {}, risk, 0, {}, nullptr, nullptr), SolveRefusal::None);
    ASSERT_EQ(p.status_word(), kSolutionAvailable | kResultOptimal);
    // S^-1 1 by Cramer's rule.
    auto det3 = [](const double m[3][3]) {
        return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    };
    double d = det3(s), z[3], total = 0;
    for (int k = 0; k < 3; ++k) {
        double m[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) m[i][j] = j == k ? 1.0 : s[i][j];
        z[k] = det3(m) / d;
        total += z[k];
    }
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(*p.column_value(w[k]), z[k] / total, 1e-6) << k;
    EXPECT_NEAR(p.objective_value(), 1 / total, 1e-8);  // the variance: 1 / 1' S^-1 1
}

TEST(QuadraticSolve, RefusalsLeaveAFailedProblem) {
    Problem p;
    int32_t x = p.add_column("x", VarKind::Continuous, 0, 1);
    int32_t k = p.add_column("k", VarKind::Integer, 0, 3);
    const QuadTerm square[] = {{x, x, 1}};
    EXPECT_EQ(p.solve(Sense::Minimise, {}, square, 0, {}, nullptr, nullptr), SolveRefusal::QuadraticWithIntegers);
    EXPECT_EQ(p.status_word(), kSolutionAvailable | kResultFailed);
    ASSERT_TRUE(p.set_bounds(k, 0, 3));
    EXPECT_EQ(p.solve(Sense::Maximise, {}, square, 0, {}, nullptr, nullptr), SolveRefusal::QuadraticWithIntegers);
    // Without the quadratic part, the same problem solves as a MIP.
    const Term cost[] = {{k, 1}};
    EXPECT_EQ(p.solve(Sense::Maximise, cost, {}, 0, {}, nullptr, nullptr), SolveRefusal::None);
    EXPECT_EQ(p.status_word(), kSolutionAvailable | kResultOptimal);
    EXPECT_EQ(p.objective_value(), 3);
    const QuadTerm stray[] = {{x, 7, 1}};
    EXPECT_EQ(p.solve(Sense::Minimise, {}, stray, 0, {}, nullptr, nullptr), SolveRefusal::None);
    EXPECT_EQ(p.status_word(), kSolutionAvailable | kResultFailed | kMatrixInvalid);
}

TEST(QuadraticSolve, NonConvexRefusedWhereTheSolverWouldCallALocalPointOptimal) {
    Problem p;
    int32_t x = p.add_column("x", VarKind::Continuous, -10, 10);
    int32_t y = p.add_column("y", VarKind::Continuous, -10, 10);
    const Term sum[] = {{x, 1}, {y, 1}};
    ASSERT_GE(p.set_row("c", sum, 1, 1), 0);
    const QuadTerm q[] = {{x, x, 0.5}, {x, y, 4}, {y, y, 0.5}};
    EXPECT_EQ(p.solve(Sense::Minimise, {}, q, 0, {}, nullptr, nullptr), SolveRefusal::QuadraticNotConvex);
    EXPECT_EQ(p.status_word(), kSolutionAvailable | kResultFailed);
    EXPECT_EQ(p.objective_value(), 0);
}

}  // namespace
}  // namespace kval::optim
