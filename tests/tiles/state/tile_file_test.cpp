#include "tiles/state/tile_file.h"

#include <gtest/gtest.h>

#include "support/scratch_directory.h"

namespace tavelorn {
namespace {

using testing::ScratchDirectory;

// An inode number is reused once its file is deleted, so the number alone cannot vouch
// for the bytes: whenever the change time differs, the content is hashed again.
TEST(TileIdentity, OnlyTheRecordedFileOrItsExactBytesPass) {
    const ScratchDirectory scratch;
    const std::string path = scratch.write("tile.ppm", "P6\n1 1\n255\nabc");
    const auto taken = take_tile_identity(path, false);
    ASSERT_TRUE(taken) << taken.error();
    ASSERT_TRUE(taken->changed_ns);
    EXPECT_TRUE(check_tile_identity(path, *taken));

    const std::string other = path + " is not the image its run recorded";
    scratch.write("tile.ppm", "P6\n1 1\n255\nabd");  // rewritten in place: same inode
    struct Case {
        const char* name;
        std::optional<std::int64_t> changed_ns;
    };
    const Case kCases[] = {
        {"another change time", *taken->changed_ns - 1},
        {"no change time recorded", std::nullopt},
    };
    for (const Case& c : kCases) {
        TileImageIdentity recorded = *taken;
        recorded.changed_ns = c.changed_ns;
        const auto checked = check_tile_identity(path, recorded);
        ASSERT_FALSE(checked) << c.name;
        EXPECT_EQ(checked.error(), other) << c.name;
    }

    scratch.write("tile.ppm", "P6\n1 1\n255\nabc");  // the recorded bytes again
    TileImageIdentity recorded = *taken;
    recorded.changed_ns = *taken->changed_ns - 1;
    EXPECT_TRUE(check_tile_identity(path, recorded));
}

}  // namespace
}  // namespace tavelorn
