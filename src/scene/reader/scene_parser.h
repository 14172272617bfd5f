#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scene/format/scene_format.h"
#include "scene/reader/scene_observer.h"
#include "scene/scene.h"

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

    // The same, telling observer what is read (scene_observer.h); defined in
    // scene_parser_inl.h for the files that read with an observer.
    template <typename Observer>
    void feed(std::string_view piece, Observer& observer);
    template <typename Observer>
    Scene finish(Observer& observer);

    // The room the sphere list has reserved for the spheres the text promises.
    std::size_t sphere_capacity() const { return spheres_.capacity(); }

    using Key = scene_format::Key;
    using Keyword = scene_format::Keyword;
    using enum scene_format::Key;
    using enum scene_format::Keyword;

    // A block of one keyword from its "{" to its matching "}".
    struct OpenBlock {
        std::int64_t depth = 0;     // the brace depth outside it
        std::uint32_t settled = 0;  // keys whose first field has been seen
        std::uint32_t numbers = 0;  // of those, keys whose value was a number
        std::array<double, kKeyCount> values{};
    };

  private:
    // The line of the byte being read, counted only for an observer that wants places.
    struct LineCount {
        std::size_t line = 1;
        std::size_t start = 0;          // the offset of the line's first byte
        std::size_t continuations = 0;  // bytes on the line that continue a character
    };

    template <bool kEndsWithBreak, typename Observer>
    void scan(std::string_view text, std::size_t base, Observer& observer);
    template <typename Observer>
    void skip_separator(char c, TextPlace at, Observer& observer);
    template <typename Observer>
    void take_token(std::uint8_t kind, std::string_view word, Observer& observer);
    template <typename Observer>
    void settle_field(Key key, std::string_view word, Observer& observer);
    template <typename Observer>
    void open_block(Keyword keyword, Observer& observer);
    template <typename Observer>
    void close_and_tell(Keyword keyword, Observer& observer);
    void close_block(Keyword keyword);
    // After the last token.
    Scene end_scene();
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
    LineCount lines_;

    Camera camera_;
    std::vector<Sphere> spheres_;
    std::vector<Plane> planes_;
    std::vector<PointLight> lights_;
};

// The scene of a whole text in one piece.
Scene parse_scene(std::string_view text);

}  // namespace tavelorn
