/*
 * Pins parse_ppm_header, which reads width, height and maxval from the start of a binary PPM image
 * and finds the offset of the first pixel byte. A failure comes back as a text that tells a header
 * that merely ends too soon from one that more bytes could not mend.
 */
#include "tiles/system/ppm_header.h"

#include <gtest/gtest.h>

namespace tavelorn {
namespace {

TEST(ParsePpmHeader, ReadsTheNumbersAndWhereThePixelsStart) {
    struct Case {
        std::string bytes;
        PpmHeader expected;
    };
    // The last number is the offset of the pixels: 3 + 8 + 4 = 15 bytes in the first row. Exactly
    // one white space byte after the maxval belongs to the header. A width of 0 or of 2^64 - 1
    // passes, so callers must judge the size themselves.
    const Case kCases[] = {
        {"P6\n320 200\n255\n", {320, 200, 255, 15}},
        {"P6\n0 10\n255\n", {0, 10, 255, 12}},
        {"P6 4 3 255 ", {4, 3, 255, 11}},
        {"P6\t4\r\n3\v\f255\r", {4, 3, 255, 13}},
        {"P6\n# made elsewhere\n4 3\n#\n255\n", {4, 3, 255, 30}},
        {"P6\n00004 3 65535\n", {4, 3, 65535, 17}},
        // Pixel bytes that look like white space belong to the pixels.
        {"P6\n1 1\n255\n\n\n\n", {1, 1, 255, 11}},
        {"P6\n18446744073709551615 1\n255\n", {18446744073709551615u, 1, 255, 30}},
    };
    for (const Case& c : kCases) {
        const auto header = parse_ppm_header(c.bytes);
        ASSERT_TRUE(header) << c.bytes << ": " << header.error();
        EXPECT_EQ(*header, c.expected) << c.bytes;
    }
}

TEST(ParsePpmHeader, SaysWhatIsWrong) {
    struct Case {
        std::string bytes;
        const char* error;
    };
    // "P" could still become "P6", and a final "255" could go on with more digits, so both are
    // truncated, not malformed. The endless comment of 5000 bytes meets the 4096 byte limit first.
    const Case kCases[] = {
        {"", "header is truncated"},
        {"P", "header is truncated"},
        {"P3\n4 3\n255\n", "not a binary PPM image (no P6 at the start)"},
        {"\x89PNG\r\n", "not a binary PPM image (no P6 at the start)"},
        {"P6", "header is truncated"},
        {"P6\n4 3\n255", "header is truncated"},
        {"P6\n4 3\n# comment without end", "header is truncated"},
        {"P64 3 255\n", "malformed header: no white space before the width"},
        {"P6\n4 3 255x", "malformed header: no white space after the maxval"},
        {"P6\n-4 3\n255\n", "malformed header: the width is not a number"},
        {"P6\n4 +3\n255\n", "malformed header: the height is not a number"},
        {"P6\n4 3\n\n", "header is truncated"},
        {"P6\n18446744073709551616 1\n255\n", "malformed header: the width is too large"},
        {"P6\n" + std::string(5000, '#'), "header is longer than 4096 bytes"},
    };
    for (const Case& c : kCases) {
        const auto header = parse_ppm_header(c.bytes);
        ASSERT_FALSE(header) << c.bytes;
        EXPECT_EQ(header.error(), c.error) << c.bytes;
    }
}

}  // namespace
}  // namespace tavelorn
