#pragma once

#include <cmath>

namespace tavelorn {

// A point, a direction or a linear RGB colour (x red, y green, z blue).
struct Vec3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    friend bool operator==(const Vec3&, const Vec3&) = default;
};

// Vectors shorter than this normalise to the zero vector.
inline constexpr double kNormalizeThreshold = 0.0001;

inline Vec3 add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 scale(Vec3 v, double s) { return {v.x * s, v.y * s, v.z * s}; }
inline Vec3 mul(Vec3 a, Vec3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
inline Vec3 negate(Vec3 v) { return {-v.x, -v.y, -v.z}; }

// Summed as (x + y) + z; the order is part of the output format.
inline double dot(Vec3 a, Vec3 b) {
    const double xy = a.x * b.x + a.y * b.y;
    return xy + a.z * b.z;
}

inline double length(Vec3 v) { return std::sqrt(dot(v, v)); }

// One reciprocal and three multiplications; a NaN length fails the threshold test
// and so yields NaN components.
inline Vec3 normalize(Vec3 v) {
    const double len = length(v);
    if (len <= kNormalizeThreshold) return {0.0, 0.0, 0.0};
    const double r = 1.0 / len;
    return {v.x * r, v.y * r, v.z * r};
}

// v mirrored about the unit normal n.
inline Vec3 reflect(Vec3 v, Vec3 n) {
    const double k = 2.0 * dot(v, n);
    return {v.x - n.x * k, v.y - n.y * k, v.z - n.z * k};
}

}  // namespace tavelorn
