/*
 * Sets a real file's modification time and checks that file_status reports it in nanoseconds, held
 * at the 64-bit maximum when it does not fit.
 */
#include "tiles/system/tile_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>

#include "support/scratch_directory.h"

namespace tavelorn {
namespace {

using testing::ScratchDirectory;

TEST(FileStatus, TimesBeyondTheNanosecondRangeAreHeldAtItsEnds) {
    const ScratchDirectory scratch;
    const std::string path = scratch.write("progress.json", "{}");
    struct Case {
        std::int64_t seconds;  // since the epoch
        std::int64_t modified_ns;
    };
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // 1.7e9 s is 1.7e18 ns, which fits below the maximum of about 9.22e18; 16,725,225,600 s would
    // be about 1.67e19 ns, so kMax is expected.
    const Case kCases[] = {
        {1'700'000'000, 1'700'000'000'000'000'000},
        {16'725'225'600, kMax},  // 2500-01-01, which wrapped to a time long past
    };
    for (const Case& c : kCases) {
        // utimensat takes the access time first and the modification time second.
        const timespec times[2] = {{c.seconds, 0}, {c.seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << c.seconds;
        const auto status = file_status(path);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->modified_ns, c.modified_ns) << c.seconds;
    }
}

}  // namespace
}  // namespace tavelorn
