/*
 * Holds block collection and number lookup to tables of short scene texts. Both tests send the
 * text through the real tokenizer first, so a row fixes the combined result: how characters split
 * into tokens and how those tokens are then read. Bodies are spans over the token list and tokens
 * are views of the row's text, so the list has to stay in a named local while a body is read. A
 * new rule is pinned by adding a row, whose name appears in the failure message.
 */
#include "oracle/scene_blocks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "oracle/scene_tokenizer.h"

namespace tavelorn {
namespace {

// Puts one space between tokens whatever the scene's own spacing was, so "x=1" and "x = 1" give
// the same string. An empty body gives an empty string.
std::string joined(BlockBody body) {
    std::string text;
    for (const Token& token : body) {
        if (!text.empty()) text += ' ';
        text += token;
    }
    return text;
}

// An empty list of bodies means that no block was found. A list holding one empty string means
// that a block was found with nothing in it.
struct BlockCase {
    std::string_view name;
    std::string_view text;
    std::string_view keyword;
    std::vector<std::string> bodies;  // each body's tokens joined by single spaces
};

// In the unclosed rows the second sphere block opens at depth 1, and the later braces only move
// the depth between 1 and 2, so it never closes and the search for "sphere" stops after "r = 1". A
// search for "plane" never enters that block, so the same text still yields "z = 1".
const BlockCase kBlockCases[] = {
    {"both marks open a block",
     "sphere = { x = 1 } sphere : { x = 2 }",
     "sphere",
     {"x = 1", "x = 2"}},
    {"empty body", "sphere = { }", "sphere", {""}},
    {"keyword without a mark", "sphere { x = 1 } sphere = { x = 2 }", "sphere", {"x = 2"}},
    {"other mark between", "sphere ; { x = 1 }", "sphere", {}},
    {"word between mark and brace", "sphere = x { x = 1 }", "sphere", {}},
    {"doubled mark", "sphere = = { x = 1 }", "sphere", {}},
    {"capitalised keyword", "Sphere = { x = 1 } SPHERE = { x = 2 }", "sphere", {}},
    {"nested braces stay in the body", "plane = { a { b } c } d", "plane", {"a { b } c"}},
    {"same keyword nested is not found alone",
     "sphere = { x = 1 sphere = { x = 2 } y = 3 } sphere = { x = 4 }",
     "sphere",
     {"x = 1 sphere = { x = 2 } y = 3", "x = 4"}},
    {"other keyword nested is found",
     "camera = { x = 1 sphere = { x = 2 } }",
     "sphere",
     {"x = 2"}},
    {"outer block keeps the nested one",
     "camera = { x = 1 sphere = { x = 2 } }",
     "camera",
     {"x = 1 sphere = { x = 2 }"}},
    {"unknown keyword block is skipped", "group = { sphere = { x = 1 } }", "sphere", {"x = 1"}},
    {"unclosed block hides later ones",
     "sphere = { r = 1 } sphere = { { } plane = { z = 1 } sphere = { x = 3 }",
     "sphere",
     {"r = 1"}},
    {"unclosed block of another keyword hides nothing",
     "sphere = { r = 1 } sphere = { { } plane = { z = 1 } sphere = { x = 3 }",
     "plane",
     {"z = 1"}},
    {"stray closing brace after a block",
     "point = { x = 1 } } point = { x = 2 }",
     "point",
     {"x = 1", "x = 2"}},
    {"file ends after the opening brace", "sphere = { x = 1 } sphere = {", "sphere", {"x = 1"}},
    {"file ends before the brace", "sphere =", "sphere", {}},
    {"text is only the opening", "sphere = {", "sphere", {}},
    {"comment line holds a block", "# point = { x = 1 }\n", "point", {"x = 1"}},
};

TEST(CollectBlocksTest, FindsTheBlocksOfOneKeyword) {
    for (const BlockCase& c : kBlockCases) {
        SCOPED_TRACE(c.name);
        const std::vector<Token> tokens = tokenize_scene(c.text);
        std::vector<std::string> bodies;
        for (const BlockBody body : collect_blocks(tokens, c.keyword)) {
            bodies.push_back(joined(body));
        }
        // Compares order and count too, so a body found twice or out of turn fails as well.
        EXPECT_EQ(bodies, c.bodies);
    }
}

struct LookupCase {
    std::string_view name;
    std::string_view body;
    std::string_view key;
    std::optional<double> expected;
};

// The glued rows rest on tokenizing: "x=5y=6" becomes x, =, 5y, =, 6, so x has the value 5y, which
// is no number, and y never stands as a token of its own. Likewise 1e-3 splits into 1e and 3, and
// the lookup sees only 1e.
const LookupCase kLookupCases[] = {
    {"plain field", "x = 1", "x", 1.0},
    {"signed value", "x = -2", "x", -2.0},
    {"missing key", "y = 1", "x", std::nullopt},
    {"colon after a key", "radius : 2", "radius", std::nullopt},
    {"first of repeated keys", "radius = 2 radius = 3", "radius", 2.0},
    {"malformed first value hides later ones", "radius = big radius = 3", "radius",
     std::nullopt},
    {"value glued to next key", "x=5y=6", "x", std::nullopt},
    {"no key inside a glued word", "x=5y=6", "y", std::nullopt},
    {"negative exponent splits the value", "x = 1e-3", "x", std::nullopt},
    {"extra words after the value", "x = 1 2 3", "x", 1.0},
    {"separators after the value", "x = 1 ; , y = 2", "y", 2.0},
    {"semicolon before the mark", "x ; = 1", "x", std::nullopt},
    {"semicolon before the value", "x = ; 1", "x", std::nullopt},
    {"key too close to the end", "y = 1 x =", "x", std::nullopt},
    {"body of two tokens", "x =", "x", std::nullopt},
    {"key matched case-sensitively", "X = 1", "x", std::nullopt},
    {"nested group", "material = { r = 10 }", "r", 10.0},
    {"nested block lends its field first", "point = { x = 7 } x = 1", "x", 7.0},
    {"braced value", "x = { 5 }", "x", std::nullopt},
    {"key after a mark", "= x = 4", "x", 4.0},
};

TEST(LookupNumberTest, FindsTheFirstFieldOfTheKey) {
    for (const LookupCase& c : kLookupCases) {
        SCOPED_TRACE(c.name);
        const std::vector<Token> body = tokenize_scene(c.body);
        // The comparison is exact and covers absence: an empty optional equals only another empty
        // one, never 0.0.
        EXPECT_EQ(lookup_number(body, c.key), c.expected);
    }
}

}  // namespace
}  // namespace tavelorn
