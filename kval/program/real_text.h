// The range rule for real numbers written as text (literals, parameters).
#pragma once

#include <cmath>
#include <string_view>

namespace kval {

// True when the digits before the exponent of a number are not all 0.
inline bool has_nonzero_mantissa(std::string_view number) {
    for (char c : number) {
        if (c == 'e' || c == 'E') return false;
        if (c >= '1' && c <= '9') return true;
    }
    return false;
}

// Whether strtod's `value` of `text` stands for the number written.
// strtod reports ERANGE for values below the normal range, which it
// still returns as subnormals (5e-324): only a number that overflows to
// infinity or whose non-zero digits vanish to zero is out of range.
inline bool real_in_range(std::string_view text, double value) {
    return !std::isinf(value) && !(value == 0 && has_nonzero_mantissa(text));
}

}  // namespace kval
