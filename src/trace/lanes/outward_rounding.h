#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tavelorn {

// Rounding in one direction without touching the floating-point environment: each result
// is the nearest representable value on the named side of the exact one. Every step is an
// exact comparison, an exact step of a bit pattern or an error-free transformation under
// round-to-nearest, so ordinary arithmetic is all they need.

// The float next to f toward +inf, for f finite or -inf: one step of the bit pattern,
// whose magnitude grows away from zero. -0 and +0 both step to the least subnormal.
inline float float_up(float f) {
    if (f == 0.0f) return std::numeric_limits<float>::denorm_min();
    const auto bits = std::bit_cast<std::uint32_t>(f);
    return std::bit_cast<float>(f > 0.0f ? bits + 1 : bits - 1);
}
// Toward -inf, for f finite or +inf.
inline float float_down(float f) { return -float_up(-f); }

// The largest float not above x, and the smallest not below it (x may be infinite). Float
// to double is exact, so the comparisons are.
inline float float_below(double x) {
    const float f = static_cast<float>(x);
    return static_cast<double>(f) > x ? float_down(f) : f;
}
inline float float_above(double x) {
    const float f = static_cast<float>(x);
    return static_cast<double>(f) < x ? float_up(f) : f;
}

// The same one step for a finite double.
inline double double_up(double x) {
    if (x == 0.0) return std::numeric_limits<double>::denorm_min();
    const auto bits = std::bit_cast<std::uint64_t>(x);
    return std::bit_cast<double>(x > 0.0 ? bits + 1 : bits - 1);
}
inline double double_down(double x) { return -double_up(-x); }

// a + b's exact rounding error (a + b = s + error) for s = a + b, by the two-sum of
// rounded sums; valid when s is finite.
inline double sum_error(double a, double b, double s) {
    const double b_part = s - a;
    return (a - (s - b_part)) + (b - b_part);
}

// a + b rounded down and rounded up, for operands whose finite sums cannot overflow (below
// 2^1000 in magnitude); an infinite operand gives its own infinity.
inline double sum_below(double a, double b) {
    const double s = a + b;
    if (!std::isfinite(s) || !(sum_error(a, b, s) < 0.0)) return s;
    return double_down(s);
}
inline double sum_above(double a, double b) {
    const double s = a + b;
    if (!std::isfinite(s) || !(sum_error(a, b, s) > 0.0)) return s;
    return double_up(s);
}

}  // namespace tavelorn
