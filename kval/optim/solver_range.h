// The values the solver takes, as its default options set them (we never
// change those options). A matrix coefficient of magnitude
// `kLargestCoefficient` or more is refused (its large_matrix_value), a
// bound of magnitude `kSolverInfinity` or more is read as infinite (its
// infinite_bound: a lower bound that large shuts out every point and is
// refused, as an upper bound that low is), and an objective coefficient of
// that magnitude is infinite (its infinite_cost), which leaves the solve
// with no answer. NaN is never in range; an upper bound of 1e300 or a lower
// one of -1e300 is, as an infinite one.
#pragma once

#include <cmath>

namespace kval::optim {

inline constexpr double kLargestCoefficient = 1e15;
inline constexpr double kSolverInfinity = 1e20;
// The largest objective coefficient magnitude a linear continuous problem
// goes to the solver with unscaled (highs_solve.cpp, objective_scale).
inline constexpr double kLargestUnscaledCost = 1e6;
inline constexpr double kSmallestScaledCost = 1e-6;

// Each is false for NaN.
inline bool coefficient_in_range(double v) noexcept { return std::fabs(v) < kLargestCoefficient; }
inline bool cost_in_range(double v) noexcept { return std::fabs(v) < kSolverInfinity; }
inline bool lower_in_range(double v) noexcept { return v < kSolverInfinity; }
inline bool upper_in_range(double v) noexcept { return v > -kSolverInfinity; }

}  // namespace kval::optim
