#include "scene/reader/scene_observer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "scene/format/check_wording.h"
#include "scene/reader/scene_parser.h"
#include "scene/reader/scene_parser_inl.h"
#include "scene/scene_description.h"

namespace tavelorn {
namespace {

std::string where(TextPlace at) { return cat(at.line, ":", at.column, "@", at.offset); }

// Writes down every event but texts_expire, whose count follows the pieces.
struct RecordingObserver {
    static constexpr bool kWantsPlaces = true;
    std::vector<std::string> events;

    void new_line() { events.push_back("new line"); }
    void punct(char c, TextPlace at) {
        events.push_back(cat("punct ", std::string(1, c), " ", where(at)));
    }
    void high_byte(unsigned char byte, TextPlace at) {
        events.push_back(cat("high ", std::size_t{byte}, " ", where(at)));
    }
    void token(std::uint8_t kind, std::string_view text, TextPlace at) {
        events.push_back(cat("token ", text, " ", std::size_t{kind}, " ", where(at)));
    }
    void field_read(scene_format::Key key, std::uint32_t blocks, std::optional<double> value) {
        events.push_back(cat("field ", scene_format::kKeyNames[key], " blocks ",
                             std::size_t{blocks}, " ", value ? show_number(*value) : "none"));
    }
    void block_opened(scene_format::Keyword k) {
        events.push_back(cat("opened ", scene_format::kKeywordNames[k]));
    }
    void nested_block(scene_format::Keyword k) {
        events.push_back(cat("nested ", scene_format::kKeywordNames[k]));
    }
    void second_camera() { events.push_back("second camera"); }
    void block_closed(scene_format::Keyword k, const SceneParser::OpenBlock& block,
                      const Camera& camera) {
        events.push_back(cat("closed ", scene_format::kKeywordNames[k], " numbers ",
                             std::size_t{block.numbers}, " x ",
                             show_number(camera.position.x)));
    }
    void block_closed(scene_format::Keyword k, const SceneParser::OpenBlock& block,
                      const SceneObject& object) {
        const double x = std::holds_alternative<Sphere>(object)
                             ? std::get<Sphere>(object).center.x
                             : std::get<Plane>(object).point.x;
        events.push_back(cat("closed ", scene_format::kKeywordNames[k], " numbers ",
                             std::size_t{block.numbers}, " x ", show_number(x)));
    }
    void block_closed(scene_format::Keyword k, const SceneParser::OpenBlock& block,
                      const PointLight& light) {
        events.push_back(cat("closed ", scene_format::kKeywordNames[k], " numbers ",
                             std::size_t{block.numbers}, " x ", show_number(light.position.x)));
    }
    void token_taken(std::uint8_t kind) { events.push_back(cat("taken ", std::size_t{kind})); }
    void sign_dropped(char sign) { events.push_back(cat("sign ", std::string(1, sign))); }
    void texts_expire() {}
};

struct Reading {
    std::vector<std::string> events;
    std::string scene;
};

// The text in pieces cut at the given offsets, in order.
Reading read_in_pieces(std::string_view text, const std::vector<std::size_t>& cuts) {
    RecordingObserver observer;
    SceneParser parser(text.size());
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
        parser.feed(text.substr(from, cut - from), observer);
        from = cut;
    }
    parser.feed(text.substr(from), observer);
    const Scene scene = parser.finish(observer);
    return {observer.events, testing::describe(scene)};
}

TEST(SceneObserverTest, TellsEveryEventInTextOrderWithItsPlace) {
    // A dropped sign, a line break, a comment mark and a two-byte character before a word
    // (one column, two bytes), and a second camera inside a sphere.
    const std::string_view text =
        "camera = { x = 1-2 }\n"
        "#\xC3\xA9 sphere: { camera = { } }";
    const std::vector<std::string> expected = {
        "token camera 5 1:1@0",
        "taken 5",
        "token = 1 1:8@7",
        "taken 1",
        "token { 3 1:10@9",
        "opened camera",
        "taken 3",
        "token x 9 1:12@11",
        "taken 9",
        "token = 1 1:14@13",
        "taken 1",
        "token 1 0 1:16@15",
        "field x blocks 1 1",
        "taken 0",
        "sign -",
        "token 2 0 1:18@17",
        "taken 0",
        "token } 4 1:20@19",
        "closed camera numbers 1 x 1",
        "taken 4",
        "new line",
        "punct # 2:1@21",
        "high 195 2:2@22",
        "high 169 2:3@23",
        "token sphere 6 2:4@25",
        "taken 6",
        "token : 2 2:10@31",
        "taken 2",
        "token { 3 2:12@33",
        "opened sphere",
        "taken 3",
        "token camera 5 2:14@35",
        "taken 5",
        "token = 1 2:21@42",
        "taken 1",
        "token { 3 2:23@44",
        "second camera",
        "taken 3",
        "token } 4 2:25@46",
        "taken 4",
        "token } 4 2:27@48",
        "closed sphere numbers 0 x 0",
        "taken 4",
    };
    EXPECT_EQ(read_in_pieces(text, {}).events, expected);
}

TEST(SceneObserverTest, FieldsAndNestedBlocksAreToldForEveryOpenBlock) {
    // The sphere's "x" is the nested point's too; the inner sphere is only part of the
    // outer one; the repeated "x" is settled for no block.
    const std::string_view text = "sphere = { point = { x = 3 } sphere = { } x = 4 y = ; }";
    std::vector<std::string> told;
    for (const std::string& e : read_in_pieces(text, {}).events) {
        if (!e.starts_with("token") && !e.starts_with("taken")) told.push_back(e);
    }
    const std::vector<std::string> expected = {
        "opened sphere",
        "opened point",
        "field x blocks 10 3",  // the sphere's bit 1 and the point's bit 3
        "closed point numbers 1 x 3",
        "nested sphere",
        "field x blocks 0 none",
        "field y blocks 2 none",
        "closed sphere numbers 1 x 3",
    };
    EXPECT_EQ(told, expected);
}

TEST(SceneObserverTest, AnySplitOfTheTextTellsTheSameEvents) {
    const std::string_view kTexts[] = {
        "camera = { x = 1-2 }\n#\xC3\xA9 sphere: { camera = { } }",
        "sphere = { x=-2 y=+3 z=1e-3 radius=1.5.2 }\r\n// plane = { normal_x = 3 }",
        "point = { x = 1 2 3 intensity = 1e400 }\xE2\x88\x92"
        "5 /* sphere = { } */",
        "sphere = { material = { r = 10 g = 20 } b = 30 } sphere = { x = 5",
    };
    for (const std::string_view text : kTexts) {
        SCOPED_TRACE(text);
        const Reading whole = read_in_pieces(text, {});
        // One cut anywhere: inside words, marks and multi-byte characters.
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            SCOPED_TRACE(cut);
            const Reading cut_once = read_in_pieces(text, {cut});
            EXPECT_EQ(cut_once.events, whole.events);
            EXPECT_EQ(cut_once.scene, whole.scene);
        }
        // One byte at a time.
        std::vector<std::size_t> every_byte;
        for (std::size_t cut = 1; cut < text.size(); ++cut) every_byte.push_back(cut);
        EXPECT_EQ(read_in_pieces(text, every_byte).events, whole.events);
    }
}

TEST(SceneObserverTest, TheObservedReadingBuildsThePlainReadersScene) {
    const std::string_view text =
        "camera = { width = 64 } camera = { width = 9 } sphere = { radius = 2 sphere = { } }"
        " plane = { normal_x = 1 } point = { intensity = 5 } sphere = { x = 1";
    EXPECT_EQ(read_in_pieces(text, {}).scene, testing::describe(parse_scene(text)));
}

}  // namespace
}  // namespace tavelorn
