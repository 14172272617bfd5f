#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace tavelorn {
namespace {

struct Case {
    std::string bytes;
    bool valid;
    const char* what;
};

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

}  // namespace
}  // namespace tavelorn
