#include "scene/format/scene_number.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace tavelorn {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Compared bit for bit, so -0 differs from 0 and a negated NaN from a plain one.
std::uint64_t bits(double value) { return std::bit_cast<std::uint64_t>(value); }

struct Accepted {
    std::string word;
    double expected;
};

const std::string kZeros400(400, '0');

const Accepted kAccepted[] = {
    {"0", 0.0},
    {"5", 5.0},
    {"+5", 5.0},
    {"-5", -5.0},
    {"-0", -0.0},
    {"007", 7.0},
    {"5.", 5.0},
    {".5", 0.5},
    {"-.5", -0.5},
    {"5e0", 5.0},
    {"5E0", 5.0},
    {"1.5e3", 1500.0},
    {".5e1", 5.0},
    {"0.1", 0.1},
    // Correct rounding, ties to even, however many digits.
    {"9007199254740993", 9007199254740992.0},
    {"9007199254740995", 9007199254740996.0},
    {"0.1000000000000000055511151231257827021181583404541015625", 0.1},
    {"18446744073709551615", 18446744073709551616.0},
    {"18446744073709551616", 18446744073709551616.0},
    {"1.7976931348623157e308", std::numeric_limits<double>::max()},
    // Beyond the range: an infinity of the same sign, not an error.
    {"1.7976931348623159e308", kInf},
    {"1e400", kInf},
    {"-1e400", -kInf},
    {"+1e99999999999999999999999", kInf},
    {"1" + kZeros400, kInf},
    {"0.0000000001e400", kInf},
    // Below the range: zero of the same sign; the smallest subnormal still survives.
    {"0." + kZeros400 + "1", 0.0},
    {"-0." + kZeros400 + "1", -0.0},
    {"0." + kZeros400 + "1e70", 0.0},
    {"0." + std::string(323, '0') + "5", std::numeric_limits<double>::denorm_min()},
    {"0e99999999999999999999", 0.0},
    // Special values in any case, with the sign applied.
    {"inf", kInf},
    {"INF", kInf},
    {"-inf", -kInf},
    {"+Infinity", kInf},
    {"iNfInItY", kInf},
    {"nan", kNan},
    {"NaN", kNan},
    {"-nan", -kNan},
};

TEST(ParseNumberTest, AcceptsTheGrammar) {
    for (const Accepted& c : kAccepted) {
        SCOPED_TRACE(c.word.substr(0, 40) + " (" + std::to_string(c.word.size()) + " chars)");
        const std::optional<double> value = parse_number(c.word);
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(bits(*value), bits(c.expected)) << *value << " expected " << c.expected;
    }
}

const std::string_view kRejected[] = {
    "",      "+",     "-",        ".",         "+.",   "-.",    "5e",    "5e+3", "1e-3",
    "e5",    "E5",    ".e5",      "1_000",     "0x10", "0X1p3", "1.5.2", "5..",  "..5",
    "1e5.0", "1e5e5", "++5",      "+-5",       "5f",   "1,5",   " 5",    "5 ",   "abc",
    "in",    "infin", "infinite", "infinityy", "na",   "nan1",  "nan()", "inf5", "5inf",
    "=",     "{",     "5y",       "1e",        "١",
};

TEST(ParseNumberTest, RejectsEverythingElse) {
    for (const std::string_view word : kRejected) {
        SCOPED_TRACE(word);
        EXPECT_EQ(parse_number(word), std::nullopt);
    }
}

}  // namespace
}  // namespace tavelorn
