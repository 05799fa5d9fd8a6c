// The quadratic part of an objective as HiGHS takes it, and the test that
// the solver can solve it.
//
// The model states the quadratic part as terms c * x_a * x_b; HiGHS
// minimises (or maximises) c'x + 1/2 x'Qx and takes Q's lower triangle
// column-wise. So a term c * x_a * x_a adds 2c to Q_aa and a term with
// a != b adds c to Q_ab (and, by symmetry, Q_ba). Repeated entries are
// merged; an entry that merges to exactly 0 is left out, and a Hessian
// left without entries makes the problem linear again.
//
// HiGHS solves convex problems only and does not check: on an indefinite
// Q whose diagonal is positive it stops at a local point and calls it
// optimal. So convexity is checked here, by an LDL^T factorisation of Q
// (minimise) or -Q (maximise) over the columns that appear in it.
#pragma once

#include "optim/problem.h"

#include <cstdint>
#include <span>
#include <vector>

namespace kval::optim {

struct Hessian {
    int32_t dimension = 0;        // the problem's columns
    std::vector<int32_t> start;   // dimension + 1 entries
    std::vector<int32_t> index;   // row of each entry, >= its column
    std::vector<double> value;
    bool empty() const noexcept { return value.empty(); }
    void clear() noexcept { *this = Hessian{}; }
};

enum class HessianBuild { Ok, BadColumn, NotFinite, TooLarge };

// Builds out from the terms (a term naming no column of 0..columns-1:
// BadColumn; a coefficient that is NaN or infinite: NotFinite; more
// entries than 32-bit indices hold: TooLarge). May throw std::bad_alloc.
HessianBuild build_hessian(std::span<const QuadTerm> terms, int32_t columns, Hessian &out);

// The most columns the convexity check takes in the quadratic part (its
// dense lower triangle then takes 64 MiB).
inline constexpr int32_t kMaxCheckedQuadraticColumns = 4096;

enum class Convexity { Convex, NotConvex, TooLarge };

// Convex for minimise: Q positive semidefinite; for maximise: -Q (the
// objective concave). Within a tolerance relative to Q's largest entry, so
// that a covariance matrix of rank-deficient data counts as semidefinite.
// May throw std::bad_alloc.
Convexity check_convexity(const Hessian &h, Sense sense);

}  // namespace kval::optim
