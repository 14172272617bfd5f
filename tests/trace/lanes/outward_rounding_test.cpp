#include "trace/lanes/outward_rounding.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>

namespace tavelorn {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kFloatInf = std::numeric_limits<float>::infinity();
constexpr float kFloatMax = std::numeric_limits<float>::max();
constexpr float kFloatTiny = std::numeric_limits<float>::denorm_min();

bool same_float(float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

struct FloatCase {
    double x;
    float below;
    float above;
};

// Exact floats stay; others go to the neighbours on either side, across zero, the
// subnormals and the top of the range.
const FloatCase kFloatCases[] = {
    {1.0, 1.0f, 1.0f},
    {1.0 + 0x1p-40, 1.0f, 1.0f + 0x1p-23f},
    {1.0 - 0x1p-40, 1.0f - 0x1p-24f, 1.0f},
    {-(1.0 + 0x1p-40), -(1.0f + 0x1p-23f), -1.0f},
    {0.1, 0x1.99999ap-4f - 0x1p-27f, 0x1.99999ap-4f},
    {0.0, 0.0f, 0.0f},
    {-0.0, -0.0f, -0.0f},
    {1e-50, 0.0f, kFloatTiny},
    {-1e-50, -kFloatTiny, -0.0f},
    {1e300, kFloatMax, kFloatInf},
    {-1e300, -kFloatInf, -kFloatMax},
    {kInf, kFloatInf, kFloatInf},
    {-kInf, -kFloatInf, -kFloatInf},
};

TEST(OutwardRounding, FloatsOnEitherSide) {
    for (const FloatCase& c : kFloatCases) {
        EXPECT_TRUE(same_float(float_below(c.x), c.below)) << c.x << ": " << float_below(c.x);
        EXPECT_TRUE(same_float(float_above(c.x), c.above)) << c.x << ": " << float_above(c.x);
        EXPECT_LE(static_cast<double>(float_below(c.x)), c.x);
        EXPECT_GE(static_cast<double>(float_above(c.x)), c.x);
    }
}

struct SumCase {
    double a;
    double b;
    double below;
    double above;
};

const SumCase kSumCases[] = {
    {1.0, 2.0, 3.0, 3.0},
    {1.0, 0x1p-60, 1.0, 1.0 + 0x1p-52},
    {1.0, -0x1p-60, 1.0 - 0x1p-53, 1.0},
    {-1.0, -0x1p-60, -(1.0 + 0x1p-52), -1.0},
    // Rounds to nearest upward (1 + 3 * 2^-54 lies nearer 1 + 2^-52).
    {1.0, 3 * 0x1p-54, 1.0, 1.0 + 0x1p-52},
    {1e30, -1e30, 0.0, 0.0},
    {0x1p-1074, 0x1p-1074, 0x1p-1073, 0x1p-1073},
    {kInf, -1e30, kInf, kInf},
    {-kInf, 5.0, -kInf, -kInf},
};

TEST(OutwardRounding, SumsOnEitherSide) {
    for (const SumCase& c : kSumCases) {
        EXPECT_EQ(sum_below(c.a, c.b), c.below) << c.a << " + " << c.b;
        EXPECT_EQ(sum_above(c.a, c.b), c.above) << c.a << " + " << c.b;
    }
}

}  // namespace
}  // namespace tavelorn
