#pragma once

// The scene checker's state and the words it shares between its parts. It watches the
// reader (SceneParser) read the text, as its observer: the characters the reader skips,
// the patterns of tokens, the blocks and their fields, and the scene as a whole each have
// a file of their own.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scene/checker/colour_scale_check.h"
#include "scene/checker/file_shape_check.h"
#include "scene/checker/scene_check.h"
#include "scene/checker/text_mistakes.h"
#include "scene/checker/warning_list.h"
#include "scene/format/check_wording.h"
#include "scene/format/scene_format.h"
#include "scene/reader/scene_builders.h"
#include "scene/reader/scene_observer.h"
#include "scene/reader/scene_parser.h"
#include "scene/scene.h"

namespace tavelorn::scene_checker {

using Key = scene_format::Key;
constexpr int kKeyCount = scene_format::kKeyCount;

// The checker's block slots: the reader's four keywords, and one for a second camera
// block, which the reader finds but does not read.
enum Slot : int { kCamera, kSphere, kPlane, kPoint, kExtraCamera, kSlotCount };
constexpr int kKeywordCount = scene_format::kKeywordCount;
static_assert(int{scene_format::kCamera} == kCamera && int{scene_format::kSphere} == kSphere &&
              int{scene_format::kPlane} == kPlane && int{scene_format::kPoint} == kPoint);

inline constexpr const auto& kKeywords = scene_format::kKeywordNames;
constexpr std::array<std::string_view, kSlotCount> kNouns = {"camera", "sphere", "plane",
                                                             "light", "camera"};
using scene_format::kKeyNames;

// The keys of a slot in the order the checker reports them; none for a second camera.
inline std::span<const Key> keys_of(int slot) {
    if (slot >= kKeywordCount) return {};
    return scene_format::keys_of(static_cast<scene_format::Keyword>(slot));
}

constexpr std::uint32_t bit(int key) { return scene_format::key_bit(key); }

constexpr std::array<std::uint32_t, kSlotCount> kKeyMasks = {
    scene_format::key_mask(scene_format::kCamera),
    scene_format::key_mask(scene_format::kSphere), scene_format::key_mask(scene_format::kPlane),
    scene_format::key_mask(scene_format::kPoint), 0};

using scene_format::KeyRange;

constexpr std::array<KeyRange, kKeyCount> make_ranges() {
    std::array<KeyRange, kKeyCount> ranges{};
    for (int key = 0; key < kKeyCount; ++key) ranges[key] = scene_format::range_of(key);
    return ranges;
}

constexpr std::array<KeyRange, kKeyCount> kRanges = make_ranges();

inline bool in_range(int key, double v) {
    const KeyRange& r = kRanges[key];
    if (r.pixels) return v >= r.low && v < r.high && v == std::trunc(v);
    return v >= r.low && v <= r.high;
}

inline bool is_colour_key(int key) {
    return key == Key::kRed || key == Key::kGreen || key == Key::kBlue;
}

enum class TokKind : std::uint8_t { kNone, kWord, kEquals, kColon, kOpen, kClose, kSemicolon };

// What stands before a token on its line that its author may take for a comment.
enum class Commented : std::uint8_t { kNo, kHash, kSlashes, kBlockComment };

struct Token {
    TokKind kind = TokKind::kNone;
    std::string_view text;
    std::size_t offset = 0;
    std::size_t line = 0;
    std::size_t column = 0;
    int key = -1;
    int keyword = -1;
    char sign_after = 0;  // a sign right after the word, which the reader dropped
    bool consumed = false;
    Commented commented = Commented::kNo;
    std::string owned;  // the text once the piece it viewed is gone

    std::size_t end() const { return offset + text.size(); }
    bool is(TokKind k) const { return kind == k; }
    bool separates() const { return kind == TokKind::kEquals || kind == TokKind::kColon; }
};

// A field whose value the reader may not read as written; told when its block closes.
struct FieldIssue {
    std::string value;
    std::string continuation;  // the word after a dropped sign
    char sign = 0;
    std::size_t line = 0;
    std::size_t column = 0;
};

// "<key> <number>" with no "=" between.
struct MissingEquals {
    int key = 0;
    std::string value;
    std::size_t line = 0;
    std::size_t column = 0;
};

struct OpenSlot {
    bool open = false;
    std::int64_t depth = 0;
    std::uint32_t settled = 0;
    std::uint32_t issues = 0;
    // The reader's values, taken when the block closes.
    std::uint32_t numbers = 0;
    std::array<double, kKeyCount> values{};
    std::array<std::size_t, kKeyCount> key_line{};
    std::array<std::size_t, kKeyCount> key_column{};
    std::array<FieldIssue, kKeyCount> issue{};
    std::vector<MissingEquals> missing_equals;
    std::size_t line = 0;
    std::size_t column = 0;
    std::size_t hidden = 0;   // later blocks of its keyword, lost too if it never closes
    WarningList if_closed;    // true of the block only when it is found
    WarningList if_unclosed;  // true of the text only when the block is never closed
};

// Numbers written one after another without keys.
struct StrayRun {
    bool active = false;
    int slot = 0;
    std::size_t line = 0;
    std::size_t column = 0;
    std::vector<std::string> numbers;
    std::size_t count = 0;
    std::string after_key;    // "r" in "r = 255 0 0"
    std::string after_value;  // "255" there
    std::string group;        // "colour" in "colour = { 255 0 0 }"
};

inline std::string show_point(Vec3 v) {
    return cat("(", show_number(v.x), ", ", show_number(v.y), ", ", show_number(v.z), ")");
}

// "U+2212" and the like.
std::string code_point_name(char32_t code);

class Checker {
  public:
    Checker(CheckLimits limits, std::size_t expected_bytes)
        : limits_(limits), expected_bytes_(expected_bytes), parser_(expected_bytes) {}
    void feed(std::string_view piece);
    SceneCheck finish();

    // ---- what the reader tells (scene_observer.h) ------------------------------------------

    static constexpr bool kWantsPlaces = true;
    // checker_characters.cpp: the characters it skips.
    void new_line() {
        line_hash_ = false;
        line_slashes_ = false;
    }
    void punct(char c, TextPlace at);
    void high_byte(unsigned char byte, TextPlace at);
    void sign_dropped(char sign);
    void texts_expire();
    // checker_tokens.cpp, inlined into the reader's scan there: tokens and fields.
    void token(std::uint8_t kind, std::string_view text, TextPlace at);
    void field_read(Key key, std::uint32_t blocks, std::optional<double> value);
    void token_taken(std::uint8_t kind);
    // checker_blocks.cpp: blocks.
    void block_opened(scene_format::Keyword keyword);
    void nested_block(scene_format::Keyword keyword);
    void second_camera();
    void block_closed(scene_format::Keyword keyword, const SceneParser::OpenBlock& block,
                      const Camera& camera);
    void block_closed(scene_format::Keyword keyword, const SceneParser::OpenBlock& block,
                      const Sphere& sphere);
    void block_closed(scene_format::Keyword keyword, const SceneParser::OpenBlock& block,
                      const Plane& plane);
    void block_closed(scene_format::Keyword keyword, const SceneParser::OpenBlock& block,
                      const PointLight& light);

  private:
    // ---- the characters the reader skips (checker_characters.cpp) ---------------------------

    void look_alike(char32_t code, std::size_t end);

    Commented commented_here() const {
        if (line_hash_) return Commented::kHash;
        if (line_slashes_) return Commented::kSlashes;
        if (in_block_comment_) return Commented::kBlockComment;
        return Commented::kNo;
    }

    // The token being taken, the newest before it and the two before that; once taken it
    // becomes the newest, in the place of the oldest.
    Token& incoming() { return ring_[(newest_ + 1) & 3]; }
    Token& p1() { return ring_[newest_]; }
    Token& p2() { return ring_[(newest_ + 3) & 3]; }
    Token& p3() { return ring_[(newest_ + 2) & 3]; }

    // ---- one token (checker_tokens.cpp) -----------------------------------------------------

    // The reader's last word and its scene.
    Scene read_to_end();

    // The patterns the incoming token ends.
    inline void look_at(Token& t);

    // A key read inside a named group: the reader took it as the block's own.
    void group_read(int key);

    bool extends_stray(const Token& t, const Token& a) const;

    // "<key> = <value>" settled in a block that had not yet seen the key.
    void settle(int s, const Token& key_token, const Token& t, std::optional<double> value);

    // A key that counts for an outer block although it stands in a block nested in it.
    void note_nested(int s, int key, const Token& key_token);

    void check_in_block(Token& t, Token& a, Token& b);

    // "<word> = <t>" or "<word> : <t>" inside the innermost block.
    inline void field_shape(OpenSlot& in, Token& t, Token& a, Token& b);

    void start_stray(const Token& t, const Token& a, const Token& b);
    void add_stray(const Token& t);
    void flush_stray();
    void unknown_block(WarningList& into, const Token& b);

    // Text outside every block: blocks the reader does not know and fields of no block.
    // Free text is left alone, and so is anything that looks commented out.
    void check_top_level(Token& t, Token& a, Token& b);

    void skip_block();

    // ---- blocks (checker_blocks.cpp) --------------------------------------------------------

    void open_slot(int s, int keyword);
    // The slot of a block at its "}": no longer open, with the values the reader read.
    OpenSlot& end_slot(int s, const SceneParser::OpenBlock* block);
    // The warnings about the fields of a closed block, whose used values are those of its
    // record.
    void report_block(int s, OpenSlot& slot, const std::array<double, kKeyCount>& used);
    static ColourFields colour_fields(int s, const OpenSlot& slot);
    static void set_position(std::array<double, kKeyCount>& used, Vec3 v);
    static void set_material(std::array<double, kKeyCount>& used, const Material& m);
    static std::string used_text(int key, double used);
    inline void check_fields(int s, OpenSlot& slot, const std::array<double, kKeyCount>& used);
    static std::string non_finite_effect(int s, int key);

    void not_a_number(WarningList& out, std::string_view noun, int key, const FieldIssue& issue,
                      double used, const std::string& shown);

    // Colours written from 0 to 1 come out almost black.
    void check_colour_scale(int s, const OpenSlot& slot);

    // A normal given in part keeps the default for the rest, normal_z = 1 included.
    void check_normal(const OpenSlot& slot, const std::array<double, kKeyCount>& used);

    // Block-level warnings go with the block's other warnings, which stand only if it closes:
    // report_block merges them right after.
    void slots_warning(const OpenSlot& slot, std::size_t line, std::size_t column,
                       std::string message, std::string group);

    void report_unclosed(int s);

    // ---- the scene as a whole (checker_summary.cpp) -----------------------------------------

    void check_scene(const Scene& scene, std::size_t sphere_count);
    void check_lights(const Scene& scene, std::size_t sphere_count);

    CheckLimits limits_;
    std::size_t expected_bytes_;
    WarningList warnings_;
    TextMistakes text_mistakes_;
    ColourScaleCheck colour_scale_;

    FileShapeCheck shape_;
    SceneParser parser_;

    // The characters the reader skips.
    bool line_hash_ = false;
    bool line_slashes_ = false;
    bool in_block_comment_ = false;
    std::size_t block_comment_offset_ = 0;
    std::size_t block_comment_line_ = 0;
    char last_punct_ = 0;
    std::size_t last_punct_offset_ = static_cast<std::size_t>(-2);
    std::size_t last_comma_offset_ = static_cast<std::size_t>(-2);
    int utf8_pending_ = 0;
    char32_t utf8_code_ = 0;
    std::size_t utf8_line_ = 0;
    std::size_t utf8_column_ = 0;
    bool dash_pending_ = false;
    std::size_t dash_end_ = 0;
    std::size_t dash_line_ = 0;
    std::size_t dash_column_ = 0;
    char32_t dash_code_ = 0;

    // Tokens: the newest four.
    std::array<Token, 4> ring_{};
    unsigned newest_ = 0;

    // Blocks.
    std::int64_t depth_ = 0;
    std::uint32_t open_ = 0;
    int inner_ = -1;  // the innermost open block
    std::array<OpenSlot, kSlotCount> slots_{};
    std::uint32_t value_slots_ = 0;  // blocks that just took the newest token as a value
    int value_key_ = 0;
    std::uint32_t awaiting_slots_ = 0;  // values that dropped a sign: the next word is shown
    int awaiting_key_ = 0;
    StrayRun stray_;
    // The outermost `name = {` group open inside a block, until a key in it is read.
    struct NamedGroup {
        bool active = false;
        std::string name;
        std::size_t line = 0;
        std::size_t column = 0;
        std::int64_t depth = 0;
        int slot = 0;
    } group_;
    bool top_skipping_ = false;
    std::int64_t top_skip_depth_ = 0;
    bool yaml_ = false;

    // Where the scene's records stand.
    bool camera_found_ = false;
    std::size_t camera_line_ = 1;
    std::size_t camera_column_ = 1;
    std::size_t first_camera_line_ = 0;
    std::vector<std::pair<std::size_t, std::size_t>> sphere_places_;
    std::vector<std::pair<std::size_t, std::size_t>> plane_places_;
    std::vector<std::pair<std::size_t, std::size_t>> light_places_;
};

}  // namespace tavelorn::scene_checker
