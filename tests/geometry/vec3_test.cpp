/*
 * Pins the vector arithmetic down to its rounding, signed zeros and NaN, mostly with exact
 * comparisons. Sums and products are checked on values that doubles hold exactly, so a mismatch
 * there is not rounding noise. Other inputs are chosen so that a mathematically equal formula
 * gives a different result, which means reordering the operations can break these tests.
 */
#include "geometry/vec3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavelorn {
namespace {

// Only (x + y) + z gives 1 here: both other groupings lose the 1 to rounding.
TEST(Vec3, DotSumsXAndYFirst) {
    EXPECT_EQ(dot({1e16, -1e16, 1.0}, {1.0, 1.0, 1.0}), 1.0);
    // Here 1 + 1e16 rounds back to 1e16, so adding -1e16 leaves 0.
    EXPECT_EQ(dot({1.0, 1e16, -1e16}, {1.0, 1.0, 1.0}), 0.0);
}

TEST(Vec3, ComponentwiseOperations) {
    const Vec3 a{1.0, -2.0, 3.0};
    const Vec3 b{0.5, 4.0, -1.0};
    EXPECT_EQ(add(a, b), (Vec3{1.5, 2.0, 2.0}));
    EXPECT_EQ(sub(a, b), (Vec3{0.5, -6.0, 4.0}));
    EXPECT_EQ(scale(a, 2.0), (Vec3{2.0, -4.0, 6.0}));
    EXPECT_EQ(mul(a, b), (Vec3{0.5, -8.0, -3.0}));
    EXPECT_EQ(length(Vec3{2.0, 3.0, 6.0}), 7.0);
}

TEST(Vec3, NegateFlipsTheSignOfZero) {
    const Vec3 n = negate({0.0, -0.0, 1.0});
    // Since -0.0 == 0.0, only `signbit` can tell them apart. Computing 0.0 - x would give +0.0 for
    // x = 0.0 and fail here.
    EXPECT_TRUE(std::signbit(n.x));
    EXPECT_FALSE(std::signbit(n.y));
    EXPECT_EQ(n.z, -1.0);
}

TEST(Vec3, ReflectMirrorsAboutTheNormal) {
    // The dot product is -1, so subtracting 2 * -1 times the normal turns y from -1 into 1.
    EXPECT_EQ(reflect({1.0, -1.0, 0.0}, {0.0, 1.0, 0.0}), (Vec3{1.0, 1.0, 0.0}));
    EXPECT_EQ(reflect({1.0, 0.0, 0.0}, {-1.0, 0.0, 0.0}), (Vec3{-1.0, 0.0, 0.0}));
}

struct NormalizeCase {
    const char* name;
    Vec3 input;
    Vec3 expected;
};

// A length of up to and including 0.0001 gives the zero vector, and the next double above it
// already gives a unit vector.
const NormalizeCase kNormalizeCases[] = {
    {"zero", {0, 0, 0}, {0, 0, 0}},
    {"at_threshold", {0.0001, 0, 0}, {0, 0, 0}},
    {"at_threshold_negative", {0, 0, -0.0001}, {0, 0, 0}},
    {"just_above_threshold", {0, std::nextafter(0.0001, 1.0), 0}, {0, 1, 0}},
    {"twice_threshold", {0.0002, 0, 0}, {1, 0, 0}},
    {"three_four_five", {0, 3, 4}, {0, 0.6, 0.8}},
};

TEST(Normalize, Cases) {
    for (const NormalizeCase& c : kNormalizeCases) {
        SCOPED_TRACE(c.name);
        const Vec3 got = normalize(c.input);
        EXPECT_DOUBLE_EQ(got.x, c.expected.x);
        EXPECT_DOUBLE_EQ(got.y, c.expected.y);
        EXPECT_DOUBLE_EQ(got.z, c.expected.z);
    }
}

// One reciprocal, then three multiplications: 49 * (1 / 49) rounds below 1, where
// 49 / 49 would give exactly 1.
TEST(Normalize, MultipliesByTheReciprocal) {
    EXPECT_EQ(normalize({49.0, 0.0, 0.0}).x, 0.9999999999999999);
}

TEST(Normalize, NanLengthGivesNanComponents) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN compares false with the threshold and must not end up as the zero vector. Even the 0.0
    // component becomes NaN.
    const Vec3 got = normalize({nan, 1.0, 0.0});
    EXPECT_TRUE(std::isnan(got.x));
    EXPECT_TRUE(std::isnan(got.y));
    EXPECT_TRUE(std::isnan(got.z));
}

}  // namespace
}  // namespace tavelorn
