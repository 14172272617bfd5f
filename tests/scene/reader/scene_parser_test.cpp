#include "scene/reader/scene_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "oracle/scene_from_text.h"
#include "scene/scene_description.h"

namespace tavelorn {
namespace {

using testing::describe;

// Texts where a one-pass reader could part from the token list and the per-keyword block
// search: nesting of every kind, unclosed blocks, fields cut by marks, signs, non-ASCII
// separators, values at the very end.
const std::string_view kTrickyTexts[] = {
    "",
    "sphere = { }",
    "sphere = {",
    "sphere = { x = 1",
    "sphere = { x = 1 } sphere = { x = 2 plane = { x = 3 } point = { x = 5 } sphere = { }",
    "camera = { width = 8 sphere = { x = 2 } x = 9 }",
    "camera = { } camera = { width = 10 }",
    "camera = { camera = { width = 10 } } camera = { width = 20 }",
    "camera = { width = 30 ",
    "sphere = { sphere = { x = 1 } x = 2 } sphere = { x = 3 }",
    "sphere = { point = { x = 1 sphere = { x = 9 } } x = 2 }",
    "plane = { sphere = { point = { x = 4 } } } point = { x = 6 }",
    "} } sphere = { x = 1 } { sphere = { x = 2 }",
    "sphere = { x = { 1 } x = 2 }",
    "sphere = { a = { x = } x = 5 }",
    "sphere = { x = } x = 5",
    "sphere = { x = = 5 y = ; 6 z : 7 radius = 2 radius = 3 }",
    "sphere = sphere = { x = 1 } sphere : sphere : { x = 2 }",
    "sphere { x = 1 } sphere = x = { y = 2 }",
    "sphere = { x=-2 y=+3 z=1e-3 radius=1.5.2 r=.5 g=5. b=-nan }",
    "sphere = { x = a+b y = +-5 z = -+5 radius = 5e3 specular = INF shininess = -Infinity }",
    "point = { x = 1 2 3 intensity = 1e400 r = 1e-400 g = 0.0000000000000000000000001 }",
    "point = { x = 123456789012345678901234567890 y = 9007199254740993 z = 0.1e1 }",
    "plane = { normal_x = 3 } plane = { normal_z = 0 } plane = { normal_y = -2 normal_z = 0 }",
    "# point = { x = 7 }\nsphere: {x=1;y=2,z=3}",
    "\xEF\xBB\xBF"
    "camera\xC2\xA0=\xE2\x80\x83{ width = 10 } caf\xC3\xA9 \xF4\x8F\xBF\xBF",
    "sphere = { x = 1 }\xC3\xA9sphere = { x\xE2\x80\x83=\xF0\x9F\x98\x80 2 } point",
    "sphere = { reflection = 0.5 reflectivity = 0.2 } plane = { reflectivity = x reflection = "
    "1 }",
    "camera = { fieldOfView = 200 width = 1e300 height = -3 x = 1 y = 2 z = 3 }",
    "sphere = { material = { r = 10 g = 20 } b = 30 } sphere = { x = 1 } x = 4",
    "Sphere = { x = 1 } SPHERE = { x = 2 } spheres = { x = 3 }",
    "sphere = { x = 1 }}}}} plane = { x = 2 }",
    "sphere = { x = 5",
};

// The whole text in pieces cut at the given offsets, in order.
Scene parse_in_pieces(std::string_view text, const std::vector<std::size_t>& cuts) {
    SceneParser parser(text.size());
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
        parser.feed(text.substr(from, cut - from));
        from = cut;
    }
    parser.feed(text.substr(from));
    return parser.finish();
}

TEST(SceneParserTest, BuildsWhatTheTokenListBuilds) {
    for (const std::string_view text : kTrickyTexts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(describe(parse_scene(text)), describe(scene_from_text(text)));
    }
}

TEST(SceneParserTest, AnySplitOfTheTextGivesTheSameScene) {
    for (const std::string_view text : kTrickyTexts) {
        SCOPED_TRACE(text);
        const std::string expected = describe(scene_from_text(text));
        // One cut anywhere: inside numbers, keys, braces and multi-byte characters.
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            SCOPED_TRACE(cut);
            EXPECT_EQ(describe(parse_in_pieces(text, {cut})), expected);
        }
        // One byte at a time, with empty pieces between.
        std::vector<std::size_t> every_byte;
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            every_byte.push_back(cut);
            every_byte.push_back(cut);
        }
        EXPECT_EQ(describe(parse_in_pieces(text, every_byte)), expected);
    }
}

// Random texts from fragments that matter to the grammar, cut at random places.
class TextMaker {
  public:
    explicit TextMaker(std::uint64_t seed) : state_(seed) {}

    std::string text() {
        static constexpr std::string_view kFragments[] = {"sphere",
                                                          "plane",
                                                          "point",
                                                          "camera",
                                                          "x",
                                                          "y",
                                                          "z",
                                                          "radius",
                                                          "r",
                                                          "g",
                                                          "b",
                                                          "reflection",
                                                          "reflectivity",
                                                          "specular",
                                                          "shininess",
                                                          "normal_x",
                                                          "normal_y",
                                                          "normal_z",
                                                          "intensity",
                                                          "width",
                                                          "height",
                                                          "fieldOfView",
                                                          "material",
                                                          "{",
                                                          "}",
                                                          "=",
                                                          ":",
                                                          ";",
                                                          ",",
                                                          " ",
                                                          " ",
                                                          "\n",
                                                          "+",
                                                          "-",
                                                          ".",
                                                          "0",
                                                          "7",
                                                          "12.5",
                                                          "1e3",
                                                          "-0.25",
                                                          "nan",
                                                          "inf",
                                                          "99999999999999999999",
                                                          "\xC3\xA9",
                                                          "\xE2\x80\x83",
                                                          "#"};
        std::string out;
        const std::size_t length = below(60);
        for (std::size_t i = 0; i < length; ++i) {
            out += kFragments[below(std::size(kFragments))];
            if (below(3) != 0) out += ' ';
        }
        return out;
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

  private:
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    std::uint64_t state_;
};

TEST(SceneParserTest, RandomTextsMatchTheTokenList) {
    TextMaker maker(2024);
    for (int round = 0; round < 3000; ++round) {
        const std::string text = maker.text();
        SCOPED_TRACE(text);
        const std::string expected = describe(scene_from_text(text));
        ASSERT_EQ(describe(parse_scene(text)), expected);
        std::vector<std::size_t> cuts;
        for (std::size_t at = 0; at < text.size(); at += 1 + maker.below(12))
            cuts.push_back(at);
        ASSERT_EQ(describe(parse_in_pieces(text, cuts)), expected);
    }
}

TEST(SceneParserTest, ManyRecordsKeepFileOrderPerKind) {
    std::string text;
    for (int i = 0; i < 5000; ++i) {
        text += (i % 3 == 0 ? "plane" : "sphere");
        text += " = { x = " + std::to_string(i) + " }\n";
    }
    // Pieces of a size that leaves the spheres' list to the estimate from the file size.
    std::vector<std::size_t> cuts;
    for (std::size_t at = 1000; at < text.size(); at += 1000) cuts.push_back(at);
    EXPECT_EQ(describe(parse_in_pieces(text, cuts)), describe(scene_from_text(text)));
}

}  // namespace
}  // namespace tavelorn
