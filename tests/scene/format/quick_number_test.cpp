#include "scene/format/quick_number.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <string>

#include "scene/format/scene_number.h"

namespace tavelorn {
namespace {

// Equal when both are absent or both hold the same bits.
bool same(std::optional<double> a, std::optional<double> b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || std::bit_cast<std::uint64_t>(*a) == std::bit_cast<std::uint64_t>(*b);
}

// The short cut's edges: digit counts around 19, mantissas around 2^53, fractions around
// 22 digits, signs, lone points, and words it must hand on.
const std::string kWords[] = {
    "0",
    "-0",
    "+0",
    "5",
    "-5",
    "+5",
    "5.",
    ".5",
    "-.5",
    "+.5",
    ".",
    "-.",
    "+",
    "-",
    "",
    "0.1",
    "0.3",
    "123.4567",
    "-987.6543",
    "1.7976931348623157",
    "2.2250738585072014",
    "9007199254740992",
    "9007199254740993",
    "9007199254740991.5",
    "900719925474099.3",
    "1234567890123456789",
    "12345678901234567890",
    "0.000000000000000000001",
    "0.0000000000000000000001",
    "0.00000000000000000000001",
    "0000000000000000001.5",
    "00000000000000000000000000000001",
    "1.5.2",
    "1e3",
    "1E3",
    "5e",
    "1_000",
    "0x10",
    "nan",
    "-inf",
    "Infinity",
    "12a",
    "a12",
    "--5",
    "+-5",
    "1..2",
};

TEST(QuickNumberTest, MatchesParseNumberOnEveryEdge) {
    for (const std::string& word : kWords) {
        SCOPED_TRACE(word);
        EXPECT_TRUE(same(quick_number(word), parse_number(word)));
    }
}

TEST(QuickNumberTest, MatchesParseNumberOnRandomDecimals) {
    std::uint64_t state = 99;
    const auto next = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return state >> 33;
    };
    for (int round = 0; round < 200'000; ++round) {
        std::string word;
        if (next() % 4 == 0) word += (next() % 2 != 0) ? '-' : '+';
        const std::uint64_t digits = 1 + next() % 22;
        const std::uint64_t point = next() % (digits + 2);
        for (std::uint64_t i = 0; i < digits; ++i) {
            if (i == point) word += '.';
            word += static_cast<char>('0' + next() % 10);
        }
        SCOPED_TRACE(word);
        ASSERT_TRUE(same(quick_number(word), parse_number(word)));
    }
}

}  // namespace
}  // namespace tavelorn
