/*
 * Runs parse_count over accepted and refused texts; a refusal is an empty optional, which keeps it
 * distinct from a parsed 0.
 */
#include "base/parse_count.h"

#include <gtest/gtest.h>

namespace tavelorn {
namespace {

struct Case {
    const char* text;
    std::optional<std::uint64_t> expected;
};

// The limit is on the value, not the number of digits: 18446744073709551615 passes even with a
// plus sign and a leading zero, while one more is refused instead of wrapping to 0.
const Case kCases[] = {
    {"0", 0},
    {"8", 8},
    {"+8", 8},
    {"08", 8},
    {"007", 7},
    {"18446744073709551615", 18446744073709551615ULL},
    {"+018446744073709551615", 18446744073709551615ULL},
    {"18446744073709551616", std::nullopt},
    {"99999999999999999999", std::nullopt},
    {"", std::nullopt},
    {"+", std::nullopt},
    {"-1", std::nullopt},
    {"-0", std::nullopt},
    {"++1", std::nullopt},
    {" 8", std::nullopt},
    {"8 ", std::nullopt},
    {"8.0", std::nullopt},
    {"1e3", std::nullopt},
    {"0x10", std::nullopt},
    {"\xd9\xa3", std::nullopt},  // an Arabic-Indic digit is not an ASCII digit
};

TEST(ParseCount, AcceptsOnlyPlainUnsignedDecimals) {
    for (const Case& c : kCases) {
        EXPECT_EQ(parse_count(c.text), c.expected) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace tavelorn
