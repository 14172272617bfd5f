#include "trace/batches/row_kernels.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/same_bits.h"
#include "trace/picture/reference_trace.h"
#include "trace/random_scenes.h"
#include "trace/test_scenes.h"

namespace tavelorn {
namespace {

using testing::same_bits;

// Every column of several rows, against primary_ray_in_row, bit for bit.
TEST(RowKernels, PrimaryDirectionsAreTheScalarOnes) {
    struct Case {
        const char* name;
        Camera camera;
        std::uint64_t x0;
        std::uint64_t x1;
    };
    Camera far_right = testing::camera(std::uint64_t{1} << 40, 7, 179.0);
    // Windows of 333 and 193 columns (198 - 5) both leave one column after groups of four, while
    // 1920 and 300 leave none. The last case reaches column indices that need more than 32 bits,
    // yet its window keeps the array at 300 directions.
    const Case cases[] = {
        {"odd_width", testing::camera(333, 211), 0, 333},
        {"window_not_a_multiple_of_four", testing::camera(640, 480, 90.0), 5, 198},
        {"one_column", testing::camera(1, 1), 0, 1},
        {"narrow_field", testing::camera(1920, 1080, 1.0), 0, 1920},
        {"huge_width", far_right, (std::uint64_t{1} << 40) - 300, std::uint64_t{1} << 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CameraValues values = make_camera_values(c.camera);
        // A height of 1 gives row 0 three times, since 1 / 2 and 1 - 1 are both 0.
        for (const std::uint64_t y :
             {std::uint64_t{0}, c.camera.height / 2, c.camera.height - 1}) {
            const double row_y = row_screen_y(c.camera, y);
            std::vector<Vec3> directions(c.x1 - c.x0);
            primary_directions_in_row(c.camera, values, c.x0, directions.size(), row_y,
                                      directions.data());
            for (std::uint64_t x = c.x0; x < c.x1; ++x) {
                const Vec3 want = primary_ray_in_row(c.camera, values, x, row_y).direction;
                const Vec3 got = directions[x - c.x0];
                ASSERT_TRUE(same_bits(got.x, want.x) && same_bits(got.y, want.y) &&
                            same_bits(got.z, want.z))
                    << "column " << x << " row " << y;
            }
        }
    }
}

// The values where a byte changes (sqrt(c) * 255 = k + 0.5) and their neighbours, the
// special values and a spread of ordinary ones.
std::vector<double> tricky_channels() {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> channels = {0.0,
                                    -0.0,
                                    1.0,
                                    0.25,
                                    kInf,
                                    -kInf,
                                    kNaN,
                                    -kNaN,
                                    std::numeric_limits<double>::denorm_min(),
                                    -1e-300,
                                    1.0000000000000002,
                                    0.9999999999999999,
                                    7.0,
                                    -3.0};
    for (int k = 0; k < 256; ++k) {
        // Solving for c gives this square: k = 127 gives 0.5 squared, 0.25, and k = 255 gives
        // about 1.0039, just above 1. The square is rounded, so the byte may really change at a
        // neighbouring double, which the steps on either side allow for.
        const double edge = ((k + 0.5) / 255.0) * ((k + 0.5) / 255.0);
        double below = edge;
        double above = edge;
        for (int step = 0; step < 4; ++step) {
            below = std::nextafter(below, -1.0);
            above = std::nextafter(above, 2.0);
            channels.push_back(below);
            channels.push_back(above);
        }
        channels.push_back(edge);
    }
    testing::Rng rng(5);
    for (int i = 0; i < 20000; ++i) channels.push_back(rng.between(-0.2, 1.2));
    return channels;
}

// What trace gives a scene without objects, bit for bit.
TEST(RowKernels, SkyChannelsAreTheSkyColour) {
    const Scene empty{{}, {}, {testing::white_light({0, 0, 0}, 1)}, testing::camera(1, 1)};
    testing::Rng rng(9);
    std::vector<Vec3> directions = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {0.5, 0, 0.5}};
    for (int i = 0; i < 1001; ++i) directions.push_back(rng.direction());
    std::vector<double> channels(3 * directions.size());
    sky_channels(directions.data(), directions.size(), channels.data());
    for (std::size_t i = 0; i < directions.size(); ++i) {
        const Vec3 want = trace(empty, Ray{{0, 0, 0}, directions[i]}, 0);
        ASSERT_TRUE(same_bits(channels[3 * i], want.x) &&
                    same_bits(channels[3 * i + 1], want.y) &&
                    same_bits(channels[3 * i + 2], want.z))
            << "direction " << i;
    }
}

TEST(RowKernels, BytesAreChannelToByte) {
    const std::vector<double> channels = tricky_channels();
    // Every offset, so each value passes through every lane and the scalar tail.
    for (std::size_t offset = 0; offset < 4; ++offset) {
        // The table has 14 + 256 * 9 + 20000 = 22318 values, so the four offsets leave tails of 2,
        // 1, 0 and 3 after groups of four.
        const std::size_t count = channels.size() - offset;
        std::vector<std::uint8_t> bytes(count);
        channels_to_bytes(channels.data() + offset, count, bytes.data());
        for (std::size_t i = 0; i < count; ++i) {
            // Widened to int so that a mismatch prints numbers and not characters.
            ASSERT_EQ(int{bytes[i]}, int{channel_to_byte(channels[offset + i])})
                << "channel " << channels[offset + i];
        }
    }
}

}  // namespace
}  // namespace tavelorn
