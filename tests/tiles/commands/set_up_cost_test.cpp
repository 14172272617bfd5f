// When plan says that the tiles would spend their time setting up, and what it suggests.
#include "tiles/commands/set_up_cost.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace tavelorn {
namespace {

TEST(SetUpWarning, OnlyWhenTheTilesWouldMostlySetUp) {
    // A comparison with NaN is false except for !=, so a bad measurement can slip past a range
    // check. The last two cases expect silence for it.
    constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        // Seconds of set-up for one tile, then seconds of rendering for the whole image.
        SetUpCosts costs;
        std::uint64_t tiles;
        std::string warning;
    };
    // In "fewer tiles would do", 10 s over 64 tiles is 156 ms each, set-up takes 0.5 / 0.656 =
    // 76%, and 10 / 0.5 gives the 20 tiles. Percentages round down: 0.64 / 0.6548 is 97.7%, shown
    // as 97%. Two pairs of cases fix the limits. A render of 32 / 64 = 0.5 s equals the set-up and
    // stays silent. With 3 tiles two set-ups are repeats: 2 * 0.5 = 1 s warns, 2 * 0.499 s does
    // not.
    const Case kCases[] = {
        {"a million spheres in 63 tiles",
         {0.64, 0.93},
         63,
         "each of the 63 tiles reads the scene and builds its hierarchy again, about 640 ms "
         "of processor time, to render about 15 ms: 97% of the tiles' time would go to "
         "setting up; 1 tile (--tiles 1x1) keeps the set-up under half of each tile's time"},
        {"fewer tiles would do",
         {0.5, 10.0},
         64,
         "each of the 64 tiles reads the scene and builds its hierarchy again, about 500 ms "
         "of processor time, to render about 156 ms: 76% of the tiles' time would go to "
         "setting up; at most 20 tiles keep the set-up under half of each tile's time"},
        {"seconds of set-up, nothing to render",
         {2.5, 0.0},
         2,
         "each of the 2 tiles reads the scene and builds its hierarchy again, about 2.5 s of "
         "processor time, to render about 0.000 ms: 100% of the tiles' time would go to "
         "setting up; 1 tile (--tiles 1x1) keeps the set-up under half of each tile's time"},
        {"the repeated set-up just worth a word",
         {0.5, 0.0},
         3,
         "each of the 3 tiles reads the scene and builds its hierarchy again, about 500 ms of "
         "processor time, to render about 0.000 ms: 100% of the tiles' time would go to "
         "setting up; 1 tile (--tiles 1x1) keeps the set-up under half of each tile's time"},
        {"rendering outweighs the set-up", {0.5, 40.0}, 64, ""},
        {"set-up equal to the render of a tile", {0.5, 32.0}, 64, ""},
        {"a small scene in many tiles", {0.003, 0.0}, 256, ""},
        {"the repeated set-up just short of a word", {0.499, 0.0}, 3, ""},
        {"one tile sets up once", {100.0, 0.0}, 1, ""},
        {"no set-up measured", {0.0, 0.0}, 64, ""},
        {"a measurement gone wrong", {kNan, 1.0}, 64, ""},
        {"a render estimate gone wrong", {1.0, kNan}, 64, ""},
    };
    // The whole text is compared, and an empty one means no warning.
    for (const Case& c : kCases)
        EXPECT_EQ(set_up_warning(c.costs, c.tiles), c.warning) << c.name;
}

}  // namespace
}  // namespace tavelorn
