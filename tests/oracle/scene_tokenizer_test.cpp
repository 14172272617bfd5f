/*
 * Pins how scene text is cut into words and marks, one table row per rule. Rows cover signs,
 * marks, ASCII punctuation and multi-byte UTF-8 characters, whose bytes act as separators.
 */
#include "oracle/scene_tokenizer.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace tavelorn {
namespace {

struct Case {
    std::string_view name;
    std::string_view text;
    std::vector<std::string_view> tokens;
};

// Some literals are split in two because a hex escape takes every hex digit that follows: the 2
// after \x83 or the c after \xA9 would otherwise join the escape. In "--5" the first sign starts a
// word, the second ends it and is dropped, and 5 starts afresh, giving "-" and "5".
const Case kCases[] = {
    {"empty", "", {}},
    {"only separators", " \t\r\n  \n", {}},
    {"block", "sphere:{radius=2;}", {"sphere", ":", "{", "radius", "=", "2", ";", "}"}},
    {"sign starts a value", "x=-2", {"x", "=", "-2"}},
    {"plus sign kept at word start", "+5 -.5", {"+5", "-.5"}},
    {"exponent sign splits the word", "1e-3", {"1e", "3"}},
    {"sign inside a word is dropped", "a+b", {"a", "b"}},
    {"trailing sign is dropped", "5- 7+", {"5", "7"}},
    {"second sign ends the lone first", "--5", {"-", "5"}},
    {"lone sign is a word", "x = -", {"x", "=", "-"}},
    {"word characters", "normal_x 1_000.5 fieldOfView", {"normal_x", "1_000.5", "fieldOfView"}},
    {"punctuation only separates",
     "a,b\"c'd#e/f(g)[h]!i@j$k%l^m&n*o|p\\q~r`s<t>u?v",
     {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k",
      "l", "m", "n", "o", "p", "q", "r", "s", "t", "u", "v"}},
    {"comment line is ordinary text",
     "# point = {x=1}\n",
     {"point", "=", "{", "x", "=", "1", "}"}},
    {"no-break space and em space separate",
     "radius\xC2\xA0=\xE2\x80\x83"
     "2",
     {"radius", "=", "2"}},
    {"non-ASCII letter splits a word",
     "ab\xC3\xA9"
     "cd",
     {"ab", "cd"}},
    {"byte-order mark separates",
     "\xEF\xBB\xBF"
     "camera",
     {"camera"}},
    {"four-byte character separates",
     "x\xF0\x9F\x98\x80"
     "1",
     {"x", "1"}},
    {"non-ASCII after a sign ends the lone sign",
     "-\xC3\xA9"
     "5",
     {"-", "5"}},
    {"marks end a word",
     "a{b}c=d:e;f",
     {"a", "{", "b", "}", "c", "=", "d", ":", "e", ";", "f"}},
};

TEST(TokenizeSceneTest, SplitsIntoWordsAndMarks) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Views compare by their characters, so tokens pointing into the text match the separate
        // literals in the table.
        EXPECT_EQ(tokenize_scene(c.text), c.tokens);
    }
}

}  // namespace
}  // namespace tavelorn
