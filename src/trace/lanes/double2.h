#pragma once

// Two doubles side by side: SSE2 where the target has it (every x86-64), plain doubles
// elsewhere. Each lane goes through the same IEEE operations as scalar code would, so a
// lane's result is bit for bit the scalar one; nothing here fuses or reorders.

#if defined(__SSE2__)
#include <emmintrin.h>
#else
#include <cmath>
#endif

namespace tavelorn {

#if defined(__SSE2__)

struct Double2 {
    __m128d v;
};

// p must be 16-byte aligned.
inline Double2 load2(const double* p) { return {_mm_load_pd(p)}; }
inline Double2 splat2(double x) { return {_mm_set1_pd(x)}; }
inline Double2 operator+(Double2 a, Double2 b) { return {_mm_add_pd(a.v, b.v)}; }
inline Double2 operator-(Double2 a, Double2 b) { return {_mm_sub_pd(a.v, b.v)}; }
inline Double2 operator*(Double2 a, Double2 b) { return {_mm_mul_pd(a.v, b.v)}; }
// An exact sign flip, as unary minus on a double.
inline Double2 operator-(Double2 a) { return {_mm_xor_pd(a.v, _mm_set1_pd(-0.0))}; }
// The second operand when the first is not smaller (NaN included), as a < b ? a : b.
inline Double2 min2(Double2 a, Double2 b) { return {_mm_min_pd(a.v, b.v)}; }
inline Double2 max2(Double2 a, Double2 b) { return {_mm_max_pd(a.v, b.v)}; }
inline Double2 sqrt2(Double2 a) { return {_mm_sqrt_pd(a.v)}; }
// Bit i set when lane i compares true.
inline int less_mask(Double2 a, Double2 b) { return _mm_movemask_pd(_mm_cmplt_pd(a.v, b.v)); }
inline int less_equal_mask(Double2 a, Double2 b) {
    return _mm_movemask_pd(_mm_cmple_pd(a.v, b.v));
}
inline int greater_mask(Double2 a, Double2 b) {
    return _mm_movemask_pd(_mm_cmpgt_pd(a.v, b.v));
}
inline void store2(double* p, Double2 a) { _mm_storeu_pd(p, a.v); }
inline double lane0(Double2 a) { return _mm_cvtsd_f64(a.v); }
inline double lane1(Double2 a) { return _mm_cvtsd_f64(_mm_unpackhi_pd(a.v, a.v)); }

#else

struct Double2 {
    double v[2];
};

inline Double2 load2(const double* p) { return {{p[0], p[1]}}; }
inline Double2 splat2(double x) { return {{x, x}}; }
inline Double2 operator+(Double2 a, Double2 b) { return {{a.v[0] + b.v[0], a.v[1] + b.v[1]}}; }
inline Double2 operator-(Double2 a, Double2 b) { return {{a.v[0] - b.v[0], a.v[1] - b.v[1]}}; }
inline Double2 operator*(Double2 a, Double2 b) { return {{a.v[0] * b.v[0], a.v[1] * b.v[1]}}; }
inline Double2 operator-(Double2 a) { return {{-a.v[0], -a.v[1]}}; }
inline Double2 min2(Double2 a, Double2 b) {
    return {{a.v[0] < b.v[0] ? a.v[0] : b.v[0], a.v[1] < b.v[1] ? a.v[1] : b.v[1]}};
}
inline Double2 max2(Double2 a, Double2 b) {
    return {{a.v[0] > b.v[0] ? a.v[0] : b.v[0], a.v[1] > b.v[1] ? a.v[1] : b.v[1]}};
}
inline Double2 sqrt2(Double2 a) { return {{std::sqrt(a.v[0]), std::sqrt(a.v[1])}}; }
inline int less_mask(Double2 a, Double2 b) {
    return (a.v[0] < b.v[0] ? 1 : 0) | (a.v[1] < b.v[1] ? 2 : 0);
}
inline int less_equal_mask(Double2 a, Double2 b) {
    return (a.v[0] <= b.v[0] ? 1 : 0) | (a.v[1] <= b.v[1] ? 2 : 0);
}
inline int greater_mask(Double2 a, Double2 b) {
    return (a.v[0] > b.v[0] ? 1 : 0) | (a.v[1] > b.v[1] ? 2 : 0);
}
inline void store2(double* p, Double2 a) {
    p[0] = a.v[0];
    p[1] = a.v[1];
}
inline double lane0(Double2 a) { return a.v[0]; }
inline double lane1(Double2 a) { return a.v[1]; }

#endif

}  // namespace tavelorn
