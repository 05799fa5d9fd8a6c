#include "exec/exec_maths.h"

#include "exec/exec_values.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace kval::exec {

int32_t power_int(int32_t base, int32_t exponent) {
    if (exponent < 0) fail_math("integer power with a negative exponent (use a real base)");
    // Squaring, with every product checked: a result outside the integer
    // range is an overflow even where a later factor would bring it back.
    int32_t result = 1;
    int32_t factor = base;
    for (int32_t e = exponent;;) {
        if ((e & 1) && __builtin_mul_overflow(result, factor, &result)) fail_math("integer overflow");
        e >>= 1;
        if (e == 0) return result;
        if (__builtin_mul_overflow(factor, factor, &factor)) fail_math("integer overflow");
    }
}

double power_real(double base, double exponent) {
    if (base == 0.0 && exponent < 0) fail_math("division by zero");
    if (base < 0 && std::isfinite(exponent) && exponent != std::trunc(exponent))
        fail_math("power of a negative number with a fractional exponent");
    return std::pow(base, exponent);
}

namespace {

// Calls f with every element of the set, in its order.
template <class F>
void each_element(const SetObj &s, F f) {
    if (s.range) {
        for (int64_t v = s.lo; v <= s.hi; ++v) f(cell_int(int32_t(v)));
        return;
    }
    for (Cell c : s.elems) f(c);
}

}  // namespace

SetObj *combine_sets(Heap &h, SetOp op, const SetObj &a, const SetObj &b) {
    auto *out = h.make<SetObj>(a.base, false);
    switch (op) {
    case SetOp::Union:
        each_element(a, [&](Cell c) { out->add(h, c); });
        each_element(b, [&](Cell c) { out->add(h, c); });
        break;
    case SetOp::Intersection:
        if (a.range && b.size() < a.size()) {
            // A range's order is ascending: walk the smaller set instead.
            std::vector<int32_t> kept;
            each_element(b, [&](Cell c) {
                if (a.contains(c)) kept.push_back(c.i);
            });
            std::sort(kept.begin(), kept.end());
            for (int32_t v : kept) out->add(h, cell_int(v));
            break;
        }
        each_element(a, [&](Cell c) {
            if (b.contains(c)) out->add(h, c);
        });
        break;
    case SetOp::Difference:
        each_element(a, [&](Cell c) {
            if (!b.contains(c)) out->add(h, c);
        });
        break;
    }
    return out;
}

std::string fixed_real(double v, int32_t digits) {
    if (digits < 0 || digits > 100)
        fail_error("precision " + std::to_string(digits) + " is out of range (0 to 100)");
    if (!std::isfinite(v)) return format_real(v);
    // At most 309 digits before the point, the sign, the point and 100 digits.
    char text[420];
    int n = std::snprintf(text, sizeof text, "%.*f", int(digits), v);
    return std::string(text, size_t(std::max(n, 0)));
}

std::string padded(std::string_view text, int32_t width) {
    if (width < -1000 || width > 1000)
        fail_error("field width " + std::to_string(width) + " is out of range (-1000 to 1000)");
    size_t field = size_t(width < 0 ? -int64_t(width) : width);
    if (text.size() >= field) return std::string(text);
    std::string blanks(field - text.size(), ' ');
    return width < 0 ? std::string(text) + blanks : blanks + std::string(text);
}

}  // namespace kval::exec
