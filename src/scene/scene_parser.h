#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scene/scene.h"
#include "scene/scene_format.h"

namespace tavelorn {

// Builds the scene in one pass over the text, which may arrive in pieces split anywhere.
// It keeps no token list and copies no block body: it remembers the last two tokens, the
// brace depth and, for each block keyword, the block open at the moment with the first
// value of each of its keys. A record is made when its block closes. The result is
// scene_from_text's, record for record and bit for bit: every keyword's blocks are found
// as if searched on their own, a key takes its first "<key> =" anywhere in the body, a
// block still open at the end is dropped, and only the first camera counts.
class SceneParser {
  public:
    // expected_bytes, when known, lets the object list grow to the count the text
    // promises instead of by doubling.
    explicit SceneParser(std::size_t expected_bytes = 0);

    void feed(std::string_view piece);
    // Ends the text and hands over the scene.
    Scene finish();

    using Key = scene_format::Key;
    using Keyword = scene_format::Keyword;
    using enum scene_format::Key;
    using enum scene_format::Keyword;

  private:
    // A block of one keyword from its "{" to its matching "}".
    struct OpenBlock {
        std::int64_t depth = 0;     // the brace depth outside it
        std::uint32_t settled = 0;  // keys whose first field has been seen
        std::uint32_t numbers = 0;  // of those, keys whose value was a number
        std::array<double, kKeyCount> values{};
    };

    template <bool kEndsWithBreak>
    void scan(std::string_view text);
    void take_word(std::string_view word);
    void take_token(std::uint8_t kind, std::string_view word);
    void settle_field(Key key, std::string_view word);
    void open_block(Keyword keyword);
    void close_block(Keyword keyword);
    void plan_sphere_capacity();

    std::size_t expected_bytes_;
    std::size_t bytes_seen_ = 0;
    std::string carried_;       // the word characters and signs that ended the last piece
    std::uint8_t before_last_;  // kinds of the two latest tokens
    std::uint8_t last_;
    std::int64_t depth_ = 0;
    std::uint32_t open_ = 0;  // a bit per keyword with a block open
    bool camera_found_ = false;
    std::array<OpenBlock, kKeywordCount> blocks_{};

    Camera camera_;
    std::vector<Sphere> spheres_;
    std::vector<Plane> planes_;
    std::vector<PointLight> lights_;
};

// The scene of a whole text in one piece.
Scene parse_scene(std::string_view text);

}  // namespace tavelorn
