/*
 * Compares every ordered pair from a ten-value ladder running from -NaN to +NaN, then NaNs that
 * differ only in payload and sign.
 */
#include "trace/lanes/total_order.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace tavelorn {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Strictly increasing in the total order.
const double kAscending[] = {-kNaN, -kInf, -1.0, -0.0001, -0.0, 0.0, 0.0001, 1.0, kInf, kNaN};

TEST(TotalOrderLess, FollowsTheTotalOrder) {
    constexpr std::size_t n = std::size(kAscending);
    for (std::size_t i = 0; i < n; ++i) {
        // Equal indices are included, so no value may be less than itself, and -0.0 (index 4) must
        // precede 0.0 (index 5), which operator< treats as equal.
        for (std::size_t j = 0; j < n; ++j) {
            EXPECT_EQ(total_order_less(kAscending[i], kAscending[j]), i < j)
                << kAscending[i] << " vs " << kAscending[j] << " (" << i << ", " << j << ")";
        }
    }
}

TEST(TotalOrderLess, NanPayloadOrdersByMagnitudeAndSign) {
    const double small_payload = std::numeric_limits<double>::quiet_NaN();
    const double large_payload = std::bit_cast<double>(std::uint64_t{0x7fff'ffff'ffff'ffff});
    EXPECT_TRUE(total_order_less(small_payload, large_payload));
    // Negation flips only the sign bit, so the larger payload now sorts first.
    EXPECT_TRUE(total_order_less(-large_payload, -small_payload));
}

}  // namespace
}  // namespace tavelorn
