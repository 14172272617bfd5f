/*
 * Checks UTF-8 validation on whole strings and on the same bytes fed in parts. One table of valid
 * and invalid sequences drives both, so the incremental validator must reach the same verdict
 * wherever the input is cut. Further tests move a bad byte through long ASCII text and separate
 * "valid so far" from "valid at the end".
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tavelorn {
namespace {

struct Case {
    // A std::string carries its own length, so a row can contain a zero byte.
    std::string bytes;
    bool valid;
    const char* what;
};

// The bounds are tested from both sides: U+D7FF passes and U+D800 fails, U+10FFFF passes and
// U+110000 fails. An overlong form spends more bytes than its character needs, such as two for a
// slash, and is refused although its bits give a real character.
const Case kCases[] = {
    {"", true, "empty"},
    {"camera = { width = 64 }", true, "ASCII"},
    {"\xc3\xa9", true, "two-byte e acute"},
    {"\xe2\x82\xac", true, "three-byte euro sign"},
    {"\xf0\x9f\x98\x80", true, "four-byte emoji"},
    {"\xef\xbb\xbf", true, "byte-order mark"},
    {"\xed\x9f\xbf", true, "U+D7FF, just below the surrogates"},
    {"\xf4\x8f\xbf\xbf", true, "U+10FFFF, the last code point"},
    {std::string("a\0b", 3), true, "NUL is a valid character"},
    {"\xff", false, "0xFF never appears"},
    {"\x80", false, "stray continuation byte"},
    {"\xc3", false, "truncated two-byte sequence"},
    {"\xe2\x82", false, "truncated three-byte sequence"},
    {"\xc0\xaf", false, "overlong two-byte slash"},
    {"\xc1\xbf", false, "overlong two-byte"},
    {"\xe0\x80\xaf", false, "overlong three-byte"},
    {"\xf0\x80\x80\xaf", false, "overlong four-byte"},
    {"\xed\xa0\x80", false, "high surrogate U+D800"},
    {"\xed\xbf\xbf", false, "low surrogate U+DFFF"},
    {"\xf4\x90\x80\x80", false, "U+110000, above the last code point"},
    {"\xf5\x80\x80\x80", false, "lead byte 0xF5"},
    {"\xc3\x28", false, "continuation byte missing"},
    {"abcdefgh\xff", false, "invalid byte after a word-aligned ASCII run"},
    {"abcdefghijklmnop\xe2\x82\xac", true, "multi-byte after long ASCII run"},
};

TEST(IsValidUtf8, FollowsTheStrictDefinition) {
    for (const Case& c : kCases) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.what;
    }
}

TEST(Utf8Validator, GivesTheSameVerdictInAnySplit) {
    for (const Case& c : kCases) {
        for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
            // A new validator for each cut, since it keeps state between feeds. Cuts at 0 and at
            // the full length make one of the two feeds empty, which must not disturb that state.
            Utf8Validator validator;
            validator.feed(std::string_view(c.bytes).substr(0, cut));
            validator.feed(std::string_view(c.bytes).substr(cut));
            EXPECT_EQ(validator.valid_at_end(), c.valid) << c.what << ", cut at " << cut;
        }
        // Single bytes split a four-byte sequence at three places, so the state must survive
        // several feeds and not just one.
        Utf8Validator bytewise;
        for (const char byte : c.bytes) bytewise.feed(std::string_view(&byte, 1));
        EXPECT_EQ(bytewise.valid_at_end(), c.valid) << c.what << ", byte by byte";
    }
}

TEST(Utf8Validator, FindsOneBadByteAtAnyOffsetInLongAscii) {
    // Offsets on both sides of the sixteen-byte steps of the ASCII scan.
    for (std::size_t at = 0; at < 40; ++at) {
        std::string bad(40, 'a');
        bad[at] = '\xFF';
        EXPECT_FALSE(is_valid_utf8(bad)) << at;
        std::string good(40, 'a');
        // One letter gives way to a two-byte character, making 41 bytes. At offset 15 the pair
        // covers bytes 15 and 16 and so lies across a sixteen-byte step.
        good.replace(at, 1, "\xC3\xA9");
        EXPECT_TRUE(is_valid_utf8(good)) << at;
    }
}

TEST(Utf8Validator, AnOpenSequenceIsValidSoFarButNotAtTheEnd) {
    Utf8Validator validator;
    validator.feed("abc\xE2\x82");
    // Two bytes of a three-byte character are no error yet, as more input may follow; they become
    // one only if the text ends here. The third byte then completes the character.
    EXPECT_TRUE(validator.valid_so_far());
    EXPECT_FALSE(validator.valid_at_end());
    validator.feed("\xAC");
    EXPECT_TRUE(validator.valid_at_end());
}

}  // namespace
}  // namespace tavelorn
