#pragma once

#include <bit>
#include <cstdint>

#include "geometry/vec3.h"

namespace tavelorn::testing {

// Equal to the bit, as the output bytes are: -0 differs from +0, and NaNs by payload.
inline bool same_bits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

inline bool same_bits(Vec3 a, Vec3 b) {
    return same_bits(a.x, b.x) && same_bits(a.y, b.y) && same_bits(a.z, b.z);
}

}  // namespace tavelorn::testing
