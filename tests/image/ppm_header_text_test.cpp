/*
 * Checks that the five header pieces, and the single text joined from them, spell the same PPM
 * header for ordinary, zero and very large sizes.
 */
#include "image/ppm_header_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace tavelorn {
namespace {

struct HeaderCase {
    std::uint64_t width;
    std::uint64_t height;
    std::string width_digits;
    std::string height_digits;
};

// Zero must still print one digit, and the largest 64-bit value needs all 20.
const HeaderCase kHeaderCases[] = {
    {320, 200, "320", "200"},
    {0, 10, "0", "10"},
    {std::numeric_limits<std::uint64_t>::max(), 1, "18446744073709551615", "1"},
};

TEST(PpmHeaderText, IsTheFivePiecesInOrder) {
    for (const HeaderCase& c : kHeaderCases) {
        const auto pieces = ppm_header_pieces(c.width, c.height);
        EXPECT_EQ(pieces[0], "P6\n");
        EXPECT_EQ(pieces[1], c.width_digits);
        EXPECT_EQ(pieces[2], " ");
        EXPECT_EQ(pieces[3], c.height_digits);
        EXPECT_EQ(pieces[4], "\n255\n");
        // For 320 by 200 this is "P6\n320 200\n255\n".
        EXPECT_EQ(ppm_header_text(c.width, c.height),
                  "P6\n" + c.width_digits + " " + c.height_digits + "\n255\n");
    }
}

}  // namespace
}  // namespace tavelorn
