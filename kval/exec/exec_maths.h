// The model maths the interpreter leaves to functions: powers, the set
// operations, and reals and strings laid out in fields. Each throws
// RunError (MATHERR for arithmetic faults) as the interpreter's cases do.
#pragma once

#include "exec/exec_heap.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kval::exec {

// base ^ exponent of integers; a negative exponent or a result outside
// the integer range fails.
int32_t power_int(int32_t base, int32_t exponent);
// base ^ exponent of reals; 0 to a negative power and a negative base with
// a fractional exponent fail, a result beyond the largest real is inf.
double power_real(double base, double exponent);

enum class SetOp { Union, Intersection, Difference };
// A new general set of the elements of `a` (and then `b`'s, for a union),
// in their order, that the operation keeps. Both have one base type.
SetObj *combine_sets(Heap &h, SetOp op, const SetObj &a, const SetObj &b);

// A real with `digits` digits after the decimal point (0 to 100), rounded
// as the nearest decimal to its exact binary value; nan and inf as write
// writes them.
std::string fixed_real(double v, int32_t digits);
// The text padded with blanks to `width` bytes (-1000 to 1000): on the
// left for a positive width, on the right for a negative one. A longer text
// stays as it is.
std::string padded(std::string_view text, int32_t width);

}  // namespace kval::exec
