#pragma once

#include <bit>
#include <cstdint>

namespace tavelorn {

// IEEE-754 totalOrder as a strict less-than:
// -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
// Flipping the magnitude bits of negative values turns the bit patterns into signed
// integers that sort in that order.
inline bool total_order_less(double a, double b) {
    constexpr std::int64_t kMagnitudeBits = 0x7fff'ffff'ffff'ffff;
    const auto key = [](double value) {
        const auto bits = std::bit_cast<std::int64_t>(value);
        return bits ^ ((bits >> 63) & kMagnitudeBits);
    };
    return key(a) < key(b);
}

}  // namespace tavelorn
