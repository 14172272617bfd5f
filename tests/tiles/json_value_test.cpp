/*
 * Checks the writing of JSON strings and the reading of a JSON subset against each other and
 * against fixed texts. json_string produces a quoted literal, and parse_json gives back either a
 * tree of JsonValue nodes or an error message, which the tests compare in full. Numbers are read
 * out of a node through as_number or as_count, and the second is empty when the node holds no
 * 64-bit count.
 */
#include "tiles/json_value.h"

#include <gtest/gtest.h>

#include "tiles/json_text.h"

namespace tavelorn {
namespace {

TEST(JsonString, EscapesOnlyWhatJsonRequires) {
    EXPECT_EQ(json_string("out/tile-0.ppm"), "\"out/tile-0.ppm\"");
    EXPECT_EQ(json_string("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(json_string("\n\t\r\b\f"), "\"\\n\\t\\r\\b\\f\"");
    EXPECT_EQ(json_string(std::string("\x01\x1f", 2)), "\"\\u0001\\u001f\"");
    EXPECT_EQ(json_string("caf\xC3\xA9 \x7F"), "\"caf\xC3\xA9 \x7F\"");
}

TEST(JsonString, ParsesBackToTheSameText) {
    // The text with the nul needs its explicit length: built from the bare literal, the string
    // would end after 23 bytes, at the nul, instead of running to 31.
    const std::string kTexts[] = {
        "",
        "plain",
        "it's \"quoted\" \\ back",
        std::string("controls \x01\x02\n\x1f\x7f and nul \0 inside", 31),
        "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",  // 2, 3 and 4-byte UTF-8
    };
    for (const std::string& text : kTexts) {
        const auto parsed = parse_json(json_string(text));
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed->kind, JsonValue::Kind::kString);
        EXPECT_EQ(parsed->text, text);
    }
}

TEST(ParseJson, ReadsObjectsArraysStringsAndNumbers) {
    const auto parsed = parse_json(R"( {"a": [1, 25.000, "x"], "b": {}, "c": []} )");
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_EQ(parsed->members.size(), 3u);
    const JsonValue* a = parsed->find("a");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->items.size(), 3u);
    EXPECT_EQ(a->items[0].as_count(), 1u);
    EXPECT_EQ(a->items[1].as_number(), 25.0);
    // Whether a number is a count depends on how it is written: 25.000 is a whole value, but its
    // fraction part rules it out.
    EXPECT_EQ(a->items[1].as_count(), std::nullopt);
    EXPECT_EQ(a->items[2].text, "x");
    EXPECT_EQ(parsed->find("b")->kind, JsonValue::Kind::kObject);
    EXPECT_EQ(parsed->find("c")->kind, JsonValue::Kind::kArray);
    EXPECT_EQ(parsed->find("d"), nullptr);
}

TEST(ParseJson, DecodesEscapes) {
    struct Case {
        const char* json;
        const char* text;
    };
    // The last case joins a surrogate pair into one code point: 0x10000 + (0x3d << 10) + 0x200 =
    // 0x1F600, which takes four UTF-8 bytes. The case before it mixes lower and upper case hex
    // digits.
    const Case kCases[] = {
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
    };
    for (const Case& c : kCases) {
        const auto parsed = parse_json(c.json);
        ASSERT_TRUE(parsed) << c.json << ": " << parsed.error();
        EXPECT_EQ(parsed->text, c.text) << c.json;
    }
}

TEST(JsonValue, CountsFitSixtyFourBits) {
    EXPECT_EQ(parse_json("18446744073709551615")->as_count(), 18446744073709551615u);
    // One above the largest 64-bit value still parses as a number, but it gives no count instead
    // of wrapping round to 0.
    EXPECT_EQ(parse_json("18446744073709551616")->as_count(), std::nullopt);
    EXPECT_EQ(parse_json("0")->as_count(), 0u);
    EXPECT_EQ(parse_json("\"7\"")->as_count(), std::nullopt);
}

TEST(ParseJson, RejectsEverythingOutsideTheSubset) {
    struct Case {
        std::string json;
        const char* error;
    };
    // Offsets count bytes from 0 and show how far the parser had read. A duplicate name is
    // reported once the name is complete, so at 10 and not at 7 where it opens; a bad surrogate
    // pair is reported after both escapes, at 1 + 6 + 6 = 13. The hundred brackets are balanced,
    // so that case fails on depth alone.
    const Case kCases[] = {
        {"", "unexpected end of text at byte 0"},
        {"   ", "unexpected end of text at byte 3"},
        {"{\"a\":1,}", "expected a member name at byte 7"},
        {"{\"a\" 1}", "expected ':' at byte 5"},
        {"{\"a\":1 \"b\":2}", "expected ',' or '}' at byte 7"},
        {"[1 2]", "expected ',' or ']' at byte 3"},
        {"{\"a\":1,\"a\":2}", "duplicate member \"a\" at byte 10"},
        {"{} x", "unexpected text after the value at byte 3"},
        {"\"abc", "unterminated string at byte 4"},
        {"\"a\\x\"", "invalid escape at byte 3"},
        {"\"\\u12G4\"", "invalid \\u escape at byte 3"},
        {"\"\\ud800\"", "lone high surrogate at byte 7"},
        {"\"\\ud800\\u0041\"", "invalid surrogate pair at byte 13"},
        {"\"\\udc00\"", "lone low surrogate at byte 7"},
        {"\"tab\there\"", "control character in string at byte 4"},
        {"\"\xFF\"", "text is not UTF-8"},
        {"01", "leading zero in number at byte 1"},
        {"1.", "expected a digit after '.' at byte 2"},
        {"1e5", "numbers with exponent are not supported at byte 1"},
        {"-1", "expected an object, array, string or non-negative number at byte 0"},
        {"true", "expected an object, array, string or non-negative number at byte 0"},
        {"null", "expected an object, array, string or non-negative number at byte 0"},
        {std::string(100, '[') + std::string(100, ']'), "nesting too deep at byte 33"},
    };
    for (const Case& c : kCases) {
        const auto parsed = parse_json(c.json);
        ASSERT_FALSE(parsed) << c.json;
        EXPECT_EQ(parsed.error(), c.error) << c.json;
    }
}

}  // namespace
}  // namespace tavelorn
