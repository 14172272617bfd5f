/*
 * Checks how a sequence's scene pattern and its frame range are read: a pattern holds a
 * zero-padded frame number and may hold %% for a plain percent sign, and frame_file_name fills in
 * the number.
 */
#include "tiles/plan/frame_pattern.h"

#include <gtest/gtest.h>

namespace tavelorn {
namespace {

TEST(FramePattern, NamesEachFrameAsPrintfWould) {
    struct Case {
        const char* pattern;
        std::uint64_t frame;
        const char* name;
    };
    const Case kCases[] = {
        {"shot.%04d.cfg", 7, "shot.0007.cfg"},
        {"shot.%04d.cfg", 123456, "shot.123456.cfg"},  // wider than the padding
        {"%02d", 0, "00"},
        {"100%%/f%01d.cfg", 42, "100%/f42.cfg"},
    };
    for (const Case& c : kCases) {
        const auto pattern = parse_frame_pattern(c.pattern);
        ASSERT_TRUE(pattern) << pattern.error();
        EXPECT_EQ(frame_file_name(*pattern, c.frame), c.name) << c.pattern;
    }
    // A lone "%" at the end is no conversion at all.
    EXPECT_EQ(parse_frame_pattern("shot%").error(),
              "the scene pattern 'shot%' has '%', which is not a zero-padded frame number; "
              "write the frame number as %0Nd, such as %04d");
}

TEST(FrameRange, OneFrameOrFirstToLast) {
    EXPECT_EQ(parse_frame_range("1-240"), (FrameRange{1, 240}));
    EXPECT_EQ(parse_frame_range("5"), (FrameRange{5, 5}));
    // Both ends belong to the range, so 0-99999 counts 99999 - 0 + 1 frames, and a single number
    // is a range whose ends are equal.
    EXPECT_EQ(parse_frame_range("0-99999")->count(), 100000u);
    EXPECT_FALSE(parse_frame_range("+1-3"));
    EXPECT_FALSE(parse_frame_range(""));
}

}  // namespace
}  // namespace tavelorn
