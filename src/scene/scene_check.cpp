#include "scene/scene_check.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/files.h"
#include "base/piece_reader.h"
#include "base/utf8.h"
#include "scene/check_wording.h"
#include "scene/colour_scale_check.h"
#include "scene/frame_size_check.h"
#include "scene/named_groups.h"
#include "scene/quick_number.h"
#include "scene/scene_builders.h"
#include "scene/scene_format.h"
#include "scene/scene_parser.h"
#include "scene/scene_reader.h"
#include "scene/sphere_room.h"
#include "scene/text_mistakes.h"
#include "scene/utf8_message.h"
#include "scene/warning_list.h"

namespace tavelorn {

namespace {

using Key = scene_format::Key;
constexpr int kKeyCount = scene_format::kKeyCount;

// The checker's block slots: the reader's four keywords, and one for a second camera
// block, which the reader finds but does not read.
enum Slot : int { kCamera, kSphere, kPlane, kPoint, kExtraCamera, kSlotCount };
constexpr int kKeywordCount = scene_format::kKeywordCount;
static_assert(int{scene_format::kCamera} == kCamera && int{scene_format::kSphere} == kSphere &&
              int{scene_format::kPlane} == kPlane && int{scene_format::kPoint} == kPoint);

constexpr const auto& kKeywords = scene_format::kKeywordNames;
constexpr std::array<std::string_view, kSlotCount> kNouns = {"camera", "sphere", "plane",
                                                             "light", "camera"};
using scene_format::kKeyNames;

// The keys of a slot in the order the checker reports them; none for a second camera.
std::span<const Key> keys_of(int slot) {
    if (slot >= kKeywordCount) return {};
    return scene_format::keys_of(static_cast<scene_format::Keyword>(slot));
}

constexpr std::uint32_t bit(int key) { return scene_format::key_bit(key); }

constexpr std::array<std::uint32_t, kSlotCount> kKeyMasks = {
    scene_format::key_mask(scene_format::kCamera), scene_format::key_mask(scene_format::kSphere),
    scene_format::key_mask(scene_format::kPlane), scene_format::key_mask(scene_format::kPoint), 0};

using scene_format::KeyRange;

constexpr std::array<KeyRange, kKeyCount> make_ranges() {
    std::array<KeyRange, kKeyCount> ranges{};
    for (int key = 0; key < kKeyCount; ++key) ranges[key] = scene_format::range_of(key);
    return ranges;
}

constexpr std::array<KeyRange, kKeyCount> kRanges = make_ranges();

bool in_range(int key, double v) {
    const KeyRange& r = kRanges[key];
    if (r.pixels) return v >= r.low && v < r.high && v == std::trunc(v);
    return v >= r.low && v <= r.high;
}

bool is_colour_key(int key) {
    return key == Key::kRed || key == Key::kGreen || key == Key::kBlue;
}

// A word a number may start with; anything else is never a number and is not parsed.
bool may_be_number(std::string_view w) {
    const char c = w[0];
    return (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'i' || c == 'I' ||
           c == 'n' || c == 'N';
}

using scene_format::CharClass;
using scene_format::class_of;
using scene_format::is_word_or_sign;

enum class TokKind : std::uint8_t { kNone, kWord, kEquals, kColon, kOpen, kClose, kSemicolon };

TokKind mark_kind(char c) {
    switch (c) {
        case '=':
            return TokKind::kEquals;
        case ':':
            return TokKind::kColon;
        case '{':
            return TokKind::kOpen;
        case '}':
            return TokKind::kClose;
        default:
            return TokKind::kSemicolon;
    }
}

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
    std::uint32_t numbers = 0;
    std::uint32_t issues = 0;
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

constexpr std::size_t kShownNumbers = 6;

std::string show_point(Vec3 v) {
    return cat("(", show_number(v.x), ", ", show_number(v.y), ", ", show_number(v.z), ")");
}

// A look-alike of a character the reader knows, and what it is taken for.
struct LookAlike {
    char32_t code;
    std::string_view name;
    bool is_dash;
};

constexpr LookAlike kLookAlikes[] = {
    {0x2212, "a Unicode minus sign", true},
    {0x2013, "an en dash", true},
    {0x2014, "an em dash", true},
    {0x2010, "a Unicode hyphen", true},
    {0x2011, "a non-breaking hyphen", true},
    {0xFF0D, "a full-width hyphen", true},
    {0x00A0, "a non-breaking space", false},
    {0x202F, "a narrow non-breaking space", false},
    {0x2007, "a figure space", false},
    {0x2018, "a typographic quote", false},
    {0x2019, "a typographic quote", false},
    {0x201C, "a typographic quote", false},
    {0x201D, "a typographic quote", false},
    {0xFF1D, "a full-width equals sign", false},
};

std::string code_point_name(char32_t code) {
    std::array<char, 8> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(),
                                   static_cast<std::uint32_t>(code), 16)
                         .ptr;
    std::string hex(digits.data(), end);
    for (char& c : hex) c = static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
    while (hex.size() < 4) hex.insert(hex.begin(), '0');
    return "U+" + hex;
}

}  // namespace

class SceneCheckStream::Checker {
  public:
    Checker(CheckLimits limits, std::size_t expected_bytes)
        : limits_(limits), expected_bytes_(expected_bytes) {}

    void feed(std::string_view piece) {
        text_mistakes_.feed(piece);
        if (shape_section_) section_shape(piece);
        if (!shape_decided_) decide_shape(piece);
        std::size_t begin = 0;
        if (!carried_.empty()) {
            // The word characters and signs that ended the last piece go on here.
            while (begin < piece.size() && is_word_or_sign(piece[begin])) ++begin;
            carried_.append(piece.data(), begin);
            if (begin == piece.size()) {
                offset_ += piece.size();
                return;
            }
            scan<false>(carried_, carried_offset_);
            rehome();
            carried_.clear();
        }
        std::size_t end = piece.size();
        while (end > begin && is_word_or_sign(piece[end - 1])) --end;
        scan<true>(piece.substr(begin, end - begin), offset_ + begin);
        carried_.assign(piece.data() + end, piece.size() - end);
        carried_offset_ = offset_ + end;
        offset_ += piece.size();
        rehome();
        plan_sphere_capacity();
    }

    SceneCheck finish() {
        scan<false>(carried_, carried_offset_);
        rehome();
        carried_.clear();
        flush_stray();
        for (int s = 0; s < kSlotCount; ++s) {
            if (slots_[s].open) report_unclosed(s);
        }
        if (shape_section_) json_shape();
        shape_section_ = false;
        text_mistakes_.finish(warnings_);
        colour_scale_.finish(warnings_);
        SceneCheck check;
        if (!camera_found_) camera_ = make_camera({}, {}, {}, {}, {}, {});
        check.spheres = spheres_.size();
        check.planes = planes_.size();
        check.default_light = lights_.empty();
        check.scene = assemble_scene(camera_, std::move(spheres_), std::move(planes_),
                                     std::move(lights_));
        check_scene(check.scene, check.spheres);
        check.warnings = warnings_.release();
        check.object_places = std::move(sphere_places_);
        check.object_places.insert(check.object_places.end(), plane_places_.begin(),
                                   plane_places_.end());
        check.light_places = std::move(light_places_);
        check.camera_place = {camera_found_ ? camera_line_ : 1,
                              camera_found_ ? camera_column_ : 1};
        return check;
    }

  private:
    // ---- reading the text -------------------------------------------------------------

    // As the reader does: room for the spheres the rest of the text promises at the rate so
    // far, so that a million spheres are not copied over and over as the list doubles.
    void plan_sphere_capacity() {
        const std::size_t room = reserve_promised_spheres(spheres_, offset_, expected_bytes_);
        if (room > 0) sphere_places_.reserve(room);
    }

    void json_shape() {
        warnings_.add(shape_line_, shape_column_,
                      "the file looks like JSON, which the reader does not understand: a "
                      "scene is made of blocks such as `sphere = { radius = 2 }`, and "
                      "`\"key\": value` pairs are not read");
    }

    // The text after a first `[`: a word and `]` make an INI section.
    void section_shape(std::string_view rest) {
        constexpr std::size_t kLongestSection = 64;
        for (const char c : rest) {
            if (c == ']' && !shape_section_name_.empty()) {
                shape_section_ = false;
                ini_ = true;
                warnings_.add(shape_line_, shape_column_,
                              cat("the file looks like INI (`[", shape_section_name_,
                                  "]` sections of `key = value` lines), which the reader does "
                                  "not understand: write blocks such as `",
                                  shape_section_name_, " = { width = 640 }`"));
                return;
            }
            const bool word = std::isalnum(static_cast<unsigned char>(c)) || c == '_' ||
                              c == '.' || c == '-' || c == ' ';
            if (!word || shape_section_name_.size() >= kLongestSection) {
                shape_section_ = false;
                json_shape();
                return;
            }
            shape_section_name_.push_back(c);
        }
    }

    void decide_shape(std::string_view piece) {
        for (const char c : piece) {
            const auto byte = static_cast<unsigned char>(c);
            const bool bom =
                shape_offset_ < 3 && shape_offset_ == shape_bom_ &&
                byte == std::array<unsigned char, 3>{0xEF, 0xBB, 0xBF}[shape_offset_];
            ++shape_offset_;
            if (bom) {
                ++shape_bom_;
                if (shape_bom_ == 3) ++shape_column_;
                continue;
            }
            if (c == '\n') {
                ++shape_line_;
                shape_column_ = 1;
                continue;
            }
            if (c == ' ' || c == '\t' || c == '\r') {
                ++shape_column_;
                continue;
            }
            shape_decided_ = true;
            if (c == '[') {
                // `[name]` opens an INI section; anything else after `[` is JSON.
                shape_section_ = true;
                shape_section_name_.clear();
                section_shape(piece.substr(shape_offset_ - offset_));
            } else if (c == '{') {
                json_shape();
            } else if (c == '<') {
                warnings_.add(shape_line_, shape_column_,
                              "the file looks like XML, which the reader does not understand: "
                              "a scene is made of blocks such as `sphere = { radius = 2 }`, "
                              "and `<tag>` elements are not read");
            }
            return;
        }
    }

    template <bool kEndsWithBreak>
    void scan(std::string_view text, std::size_t base) {
        const char* const begin = text.data();
        const char* p = begin;
        const char* const end = p + text.size();
        const auto in_text = [end](const char* q) { return kEndsWithBreak || q < end; };
        const auto at = [&](const char* q) {
            return base + static_cast<std::size_t>(q - begin);
        };
        while (p < end) {
            switch (class_of(*p)) {
                case CharClass::kSpace:
                    ++p;
                    break;
                case CharClass::kNewline:
                    ++line_;
                    line_start_ = at(p) + 1;
                    continuations_ = 0;
                    line_hash_ = false;
                    line_slashes_ = false;
                    ++p;
                    break;
                case CharClass::kPunct:
                    punct(*p, at(p));
                    ++p;
                    break;
                case CharClass::kHigh:
                    high(static_cast<unsigned char>(*p), at(p));
                    ++p;
                    break;
                case CharClass::kMark:
                    take(mark_kind(*p), std::string_view(p, 1), at(p));
                    ++p;
                    break;
                case CharClass::kWordChar:
                case CharClass::kSign: {
                    const char* const start = p++;
                    while (in_text(p) && class_of(*p) == CharClass::kWordChar) ++p;
                    take(TokKind::kWord,
                         std::string_view(start, static_cast<std::size_t>(p - start)),
                         at(start));
                    if (in_text(p) && class_of(*p) == CharClass::kSign) {
                        sign_dropped(*p);
                        ++p;
                    }
                    break;
                }
            }
        }
    }

    void punct(char c, std::size_t offset) {
        const bool follows = last_punct_offset_ + 1 == offset && offset > 0;
        if (c == '#') {
            line_hash_ = true;
        } else if (c == '/') {
            if (follows && last_punct_ == '/') line_slashes_ = true;
            if (follows && last_punct_ == '*' && in_block_comment_ &&
                offset >= block_comment_offset_ + 3) {
                in_block_comment_ = false;
            }
        } else if (c == '*') {
            if (follows && last_punct_ == '/' && !in_block_comment_) {
                in_block_comment_ = true;
                block_comment_offset_ = offset - 1;
                block_comment_line_ = line_;
            }
        } else {
            last_comma_offset_ = offset;
        }
        last_punct_ = c;
        last_punct_offset_ = offset;
    }

    void high(unsigned char byte, std::size_t offset) {
        if ((byte & 0xC0) == 0x80) {
            ++continuations_;
            if (utf8_pending_ == 0) return;
            utf8_code_ = utf8_code_ << 6 | (byte & 0x3F);
            if (--utf8_pending_ == 0) look_alike(utf8_code_, offset + 1);
            return;
        }
        utf8_line_ = line_;
        utf8_column_ = column_at(offset);
        if (byte >= 0xF0) {
            utf8_pending_ = 3;
            utf8_code_ = byte & 0x07;
        } else if (byte >= 0xE0) {
            utf8_pending_ = 2;
            utf8_code_ = byte & 0x0F;
        } else {
            utf8_pending_ = 1;
            utf8_code_ = byte & 0x1F;
        }
    }

    void look_alike(char32_t code, std::size_t end) {
        const LookAlike* found = nullptr;
        for (const LookAlike& l : kLookAlikes) {
            if (l.code == code) found = &l;
        }
        if (found == nullptr || commented_here() != Commented::kNo) return;
        if (found->is_dash) {
            // Only a dash right before a number changes what is read.
            dash_pending_ = true;
            dash_end_ = end;
            dash_line_ = utf8_line_;
            dash_column_ = utf8_column_;
            dash_code_ = code;
            return;
        }
        std::string effect = code == 0xFF1D
                                 ? "it is not `=`, so the field around it is not read; type `=`"
                                 : "the reader takes it for a plain space, but a look-alike "
                                   "often comes from pasted text; type the plain character";
        warnings_.add(utf8_line_, utf8_column_,
                      cat(found->name, " (", code_point_name(code), ") stands here: ", effect),
                      cat("look-alike ", code_point_name(code)));
    }

    std::size_t column_at(std::size_t offset) const {
        return offset - line_start_ - continuations_ + 1;
    }

    Commented commented_here() const {
        if (line_hash_) return Commented::kHash;
        if (line_slashes_) return Commented::kSlashes;
        if (in_block_comment_) return Commented::kBlockComment;
        return Commented::kNo;
    }

    // The newest token and the three before it; a new token takes the place of the oldest.
    Token& p1() { return ring_[newest_]; }
    Token& p2() { return ring_[(newest_ + 3) % 4]; }
    Token& p3() { return ring_[(newest_ + 2) % 4]; }

    // The tokens kept for looking back view the piece being scanned; before it goes they
    // take copies of their text.
    void rehome() {
        for (Token& t : ring_) {
            if (t.text.data() == t.owned.data() || t.text.empty()) continue;
            t.owned.assign(t.text);
            t.text = t.owned;
        }
    }

    void take(TokKind kind, std::string_view text, std::size_t offset) {
        Token& t = ring_[(newest_ + 1) % 4];  // the oldest goes
        t.kind = kind;
        t.text = text;
        t.offset = offset;
        t.line = line_;
        t.column = column_at(offset);
        t.sign_after = 0;
        t.consumed = false;
        t.commented = commented_here();
        t.key = -1;
        t.keyword = -1;
        if (kind == TokKind::kWord) {
            // Keywords count from 1 and keys follow them; 0 is any other word.
            const int code = scene_format::word_code(text, 1);
            if (code > kKeywordCount) t.key = code - 1 - kKeywordCount;
            if (code >= 1 && code <= kKeywordCount) t.keyword = code - 1;
        }
        step(t);
        newest_ = (newest_ + 1) % 4;
    }

    void sign_dropped(char sign) {
        Token& t = p1();
        t.sign_after = sign;
        for (std::uint32_t rest = value_slots_; rest != 0; rest &= rest - 1) {
            OpenSlot& s = slots_[std::countr_zero(rest)];
            FieldIssue& issue = s.issue[value_key_];
            if (!(s.issues & bit(value_key_))) {
                s.issues |= bit(value_key_);
                issue = {std::string(t.text), {}, 0, t.line, t.column};
            }
            issue.sign = sign;
        }
        awaiting_slots_ = value_slots_;
        awaiting_key_ = value_key_;
    }

    // ---- one token ----------------------------------------------------------------------

    void step(Token& t) {
        Token& a = p1();  // the token before t
        Token& b = p2();  // and the one before that
        if (dash_pending_) {
            dash_pending_ = false;
            if (t.offset == dash_end_ && t.is(TokKind::kWord) && t.text[0] >= '0' &&
                t.text[0] <= '9' && quick_number(t.text)) {
                warnings_.add(
                    dash_line_, dash_column_,
                    cat("the `", t.text, "` after this dash (", code_point_name(dash_code_),
                        ") is read as ", t.text,
                        ": the reader knows only the ASCII minus `-` as a sign, and takes "
                        "this look-alike for a space; type `-",
                        t.text, "`"),
                    cat("look-alike ", code_point_name(dash_code_)));
            }
        }
        if (awaiting_slots_ != 0) {
            if (t.is(TokKind::kWord) && a.sign_after && t.offset == a.end() + 1) {
                for (std::uint32_t rest = awaiting_slots_; rest != 0; rest &= rest - 1) {
                    slots_[std::countr_zero(rest)].issue[awaiting_key_].continuation = t.text;
                }
            }
            awaiting_slots_ = 0;
        }
        value_slots_ = 0;
        if (stray_.active) {
            if (extends_stray(t, a)) {
                add_stray(t);
                return;
            }
            flush_stray();
        }
        if (inner_ >= 0) {
            check_in_block(t, a, b);
        } else {
            check_top_level(t, a, b);
        }
        if (a.is(TokKind::kEquals) && b.key >= 0 && open_ != 0) {
            if (group_.active && depth_ > group_.depth) group_read(b.key);
            settle(b, t);
        }
        if (t.is(TokKind::kOpen)) {
            if (b.keyword >= 0 && a.separates()) open_block(b.keyword, b);
            ++depth_;
        } else if (t.is(TokKind::kClose)) {
            --depth_;
            if (group_.active && depth_ <= group_.depth) group_.active = false;
            for (int s = 0; s < kSlotCount; ++s) {
                if (slots_[s].open && slots_[s].depth == depth_) close_block(s);
            }
            if (top_skipping_ && depth_ <= top_skip_depth_) top_skipping_ = false;
        }
    }

    // A key read inside a named group: the reader took it as the block's own.
    void group_read(int key) {
        OpenSlot& slot = slots_[group_.slot];
        if (!slot.open || !(kKeyMasks[group_.slot] & bit(key))) return;
        const std::string message = named_group_warning(group_.name, kNouns[group_.slot]);
        if (!message.empty()) {
            slot.if_closed.add(group_.line, group_.column, message,
                               named_group_kind(group_.name));
        }
        group_.active = false;
    }

    bool extends_stray(const Token& t, const Token& a) const {
        return t.is(TokKind::kWord) && a.is(TokKind::kWord) && inner_ == stray_.slot &&
               may_be_number(t.text) && !(a.sign_after && t.offset == a.end() + 1) &&
               last_comma_offset_ + 1 != t.offset && quick_number(t.text).has_value();
    }

    // Settles "<key> = <value>" for every open block that reads the key and has not yet
    // seen it, as the reader does.
    void settle(const Token& key_token, const Token& t) {
        const int key = key_token.key;
        bool parsed = false;
        std::optional<double> value;
        for (int s = 0; s < kKeywordCount; ++s) {
            OpenSlot& slot = slots_[s];
            if (!slot.open || !(kKeyMasks[s] & bit(key)) || (slot.settled & bit(key))) continue;
            if (!parsed) {
                if (t.is(TokKind::kWord)) value = quick_number(t.text);
                parsed = true;
            }
            slot.settled |= bit(key);
            slot.key_line[key] = key_token.line;
            slot.key_column[key] = key_token.column;
            if (value) {
                slot.numbers |= bit(key);
                slot.values[key] = *value;
            }
            // "<key> =" right before the block's "}" is not a field; the reader drops it.
            const bool ends_block = t.is(TokKind::kClose) && depth_ - 1 == slot.depth;
            if (!ends_block && (!value || !std::isfinite(*value) || !in_range(key, *value))) {
                slot.issues |= bit(key);
                slot.issue[key] = {std::string(t.text), {}, 0, t.line, t.column};
            }
            value_slots_ |= bit(s);
            if (s != inner_) note_nested(s, key, key_token);
        }
        value_key_ = key;
    }

    // A key that counts for an outer block although it stands in a block nested in it.
    void note_nested(int s, int key, const Token& key_token) {
        int nested = -1;
        for (int o = 0; o < kSlotCount; ++o) {
            const OpenSlot& other = slots_[o];
            if (o == s || !other.open || other.depth <= slots_[s].depth) continue;
            if ((o == kExtraCamera ? kCamera : o) == s) continue;
            if (nested < 0 || other.depth < slots_[nested].depth) nested = o;
        }
        if (nested < 0) return;
        const std::string_view keyword = kKeywords[nested == kExtraCamera ? kCamera : nested];
        slots_[s].if_closed.add(
            key_token.line, key_token.column,
            cat("the ", kNouns[s], "'s `", kKeyNames[key], "` is taken from the ", keyword,
                " block nested inside it (line ", slots_[nested].line,
                "): a key counts wherever it stands in the block"));
    }

    void check_in_block(Token& t, Token& a, Token& b) {
        if (inner_ == kExtraCamera) return;  // nothing in an ignored camera is read
        // "=", ":" and ";" end no pattern the checker looks for.
        if (t.kind == TokKind::kEquals || t.kind == TokKind::kColon ||
            t.kind == TokKind::kSemicolon) {
            return;
        }
        OpenSlot& in = slots_[inner_];
        const std::string_view keyword = kKeywords[inner_];
        if (t.is(TokKind::kOpen)) {
            if (a.separates() && b.is(TokKind::kWord)) {
                if (b.keyword == inner_) {
                    in.if_closed.add(b.line, b.column,
                                     cat("a ", keyword, " block inside a ", keyword,
                                         " block is not read as one of its own: its keys count "
                                         "for the outer block"));
                } else if (b.keyword < 0) {
                    if (!group_.active && b.commented == Commented::kNo &&
                        !meant_keyword(b.text)) {
                        group_ = {true, std::string(b.text), b.line, b.column, depth_, inner_};
                    }
                    if (const auto meant = meant_keyword(b.text)) {
                        in.if_closed.add(
                            b.line, b.column,
                            cat("`", b.text, "` is not a block keyword (did you mean `", *meant,
                                "`?): its fields count for the ", keyword, " around it"));
                    }
                    if (b.commented == Commented::kNo && !b.text.starts_with('_')) {
                        unknown_block(in.if_unclosed, b);
                    }
                }
            } else if (a.keyword >= 0 && a.commented == Commented::kNo) {
                in.if_unclosed.add(
                    a.line, a.column,
                    cat("`", a.text, " {` is not a block: write `", a.text, " = {`"));
            }
            return;
        }
        if (a.separates() && b.is(TokKind::kWord)) {
            field_shape(in, t, a, b);
            return;
        }
        if (!t.is(TokKind::kWord) || !may_be_number(t.text) || a.separates()) return;
        if (a.is(TokKind::kWord) && a.key >= 0 && (kKeyMasks[inner_] & bit(a.key)) &&
            !b.separates()) {
            in.missing_equals.push_back({a.key, std::string(t.text), a.line, a.column});
            return;
        }
        if (a.sign_after && t.offset == a.end() + 1) return;  // told with the word before
        if (!quick_number(t.text)) return;
        if (a.is(TokKind::kWord) && last_comma_offset_ + 1 == t.offset &&
            a.end() + 1 == t.offset && quick_number(a.text)) {
            const std::string written =
                b.is(TokKind::kEquals) && p3().is(TokKind::kWord)
                    ? cat("`", p3().text, " = ", a.text, ",", t.text, "`")
                    : cat("`", a.text, ",", t.text, "`");
            const bool size = b.is(TokKind::kEquals) && p3().is(TokKind::kWord) &&
                              (p3().key == Key::kWidth || p3().key == Key::kHeight);
            const auto digits = [](std::string_view w) {
                return !w.empty() && w.find_first_not_of("0123456789") == std::string_view::npos;
            };
            if (size && digits(a.text) && t.text.size() == 3 && digits(t.text)) {
                in.if_closed.add(
                    a.line, a.column,
                    cat(written, " has a thousands separator: the reader reads ", a.text,
                        " and ignores `,", t.text, "`; write `", a.text, t.text, "`"),
                    "thousands separator");
                return;
            }
            in.if_closed.add(
                a.line, a.column,
                cat(written, " has a decimal comma: the reader reads ", a.text,
                    " and ignores `,", t.text, "`; write `", a.text, ".", t.text, "`"),
                "decimal comma");
            return;
        }
        start_stray(t, a, b);
    }

    // "<word> = <t>" or "<word> : <t>" inside the innermost block.
    void field_shape(OpenSlot& in, Token& t, Token& a, Token& b) {
        const std::string_view keyword = kKeywords[inner_];
        const std::string_view value = t.is(TokKind::kWord) ? t.text : std::string_view();
        if (a.is(TokKind::kColon)) {
            // A key the block does not know gets its own name at once, not in a second run.
            const bool known = b.key >= 0 && (kKeyMasks[inner_] & bit(b.key));
            std::string advice = known ? std::string() : synonym_advice(b.text, value);
            if (!known && advice.empty()) {
                std::vector<std::string_view> names;
                for (const Key k : keys_of(inner_)) names.push_back(kKeyNames[k]);
                if (const auto meant = closest_name(b.text, names)) {
                    advice = cat("did you mean `", *meant, value.empty() ? "" : " = ", value,
                                 "`?");
                }
            }
            if (!advice.empty()) {
                in.if_closed.add(b.line, b.column,
                                 cat("`", b.text, ":` is not read: inside a block a value "
                                     "follows `=`, and `", b.text, "` is no key of the ",
                                     keyword, "; ", advice),
                                 cat("colon ", b.text));
                return;
            }
            in.if_closed.add(
                b.line, b.column,
                cat("`", b.text, ":` is not read: inside a block a value follows `=`",
                    value.empty() ? std::string()
                                  : cat(", as in `", b.text, " = ", value, "`")),
                cat("colon ", b.text));
            return;
        }
        if (t.is(TokKind::kClose) && depth_ - 1 == in.depth) {
            in.if_closed.add(b.line, b.column,
                             cat("`", b.text, " =` has no value before the block ends"));
            return;
        }
        if (b.key < 0 || !(kKeyMasks[inner_] & bit(b.key))) {
            std::string message =
                cat("unknown key `", b.text, "` in a ", keyword, " block is ignored");
            if (const std::string advice = synonym_advice(b.text, value); !advice.empty()) {
                message += "; " + advice;
            } else {
                std::vector<std::string_view> names;
                for (const Key k : keys_of(inner_)) names.push_back(kKeyNames[k]);
                if (const auto meant = closest_name(b.text, names)) {
                    message += cat("; did you mean `", *meant, "`?");
                }
            }
            in.if_closed.add(b.line, b.column, std::move(message),
                             cat("unknown ", keyword, " ", b.text));
            return;
        }
        if (in.settled & bit(b.key)) {
            in.if_closed.add(
                b.line, b.column,
                cat("this `", b.text, "` is ignored: the first `", b.text,
                    "` in the block (line ", in.key_line[b.key], ") is the one read"),
                cat("repeated ", b.text));
        }
    }

    void start_stray(const Token& t, const Token& a, const Token& b) {
        stray_ = {};
        stray_.active = true;
        stray_.slot = inner_;
        stray_.line = t.line;
        stray_.column = t.column;
        stray_.numbers.emplace_back(t.text);
        stray_.count = 1;
        if (a.is(TokKind::kWord) && b.is(TokKind::kEquals) && p3().is(TokKind::kWord)) {
            stray_.after_key = p3().text;
            stray_.after_value = a.text;
        } else if (a.is(TokKind::kOpen) && b.separates() && p3().is(TokKind::kWord)) {
            stray_.group = p3().text;
        }
    }

    void add_stray(const Token& t) {
        ++stray_.count;
        if (stray_.numbers.size() < kShownNumbers) stray_.numbers.emplace_back(t.text);
    }

    void flush_stray() {
        if (!stray_.active) return;
        StrayRun run = std::move(stray_);
        stray_ = {};
        std::string numbers;
        for (const std::string& n : run.numbers) numbers += (numbers.empty() ? "" : " ") + n;
        if (run.count > run.numbers.size()) numbers += " ...";
        const auto three = [&run](std::string_view k1, std::string_view k2, std::string_view k3,
                                  std::size_t from) {
            return cat("`", k1, " = ", run.numbers[from], " ", k2, " = ", run.numbers[from + 1],
                       " ", k3, " = ", run.numbers[from + 2], "`");
        };
        std::string message;
        const bool colour_group = equals_ignoring_case(run.group, "colour") ||
                                  equals_ignoring_case(run.group, "color") ||
                                  equals_ignoring_case(run.group, "rgb") ||
                                  run.group == "material";
        const bool position_group = equals_ignoring_case(run.group, "position") ||
                                    equals_ignoring_case(run.group, "pos") ||
                                    equals_ignoring_case(run.group, "center") ||
                                    equals_ignoring_case(run.group, "centre");
        if (!run.after_key.empty()) {
            message = cat("the numbers `", numbers, "` after `", run.after_key, " = ",
                          run.after_value, "` have no key and are ignored");
            if (run.count == 2 && (run.after_key == "r" || run.after_key == "x")) {
                run.numbers.insert(run.numbers.begin(), run.after_value);
                message += "; write " + (run.after_key == "r" ? three("r", "g", "b", 0)
                                                              : three("x", "y", "z", 0));
            }
        } else if (run.count == 3 && (colour_group || position_group)) {
            message = cat("`", run.group, " = { ", numbers,
                          " }` gives numbers without keys, which are ignored; write ",
                          colour_group ? three("r", "g", "b", 0) : three("x", "y", "z", 0));
        } else {
            message = cat("the numbers `", numbers, "` have no key and are ignored");
        }
        OpenSlot& slot = slots_[run.slot];
        if (slot.open)
            slot.if_closed.add(run.line, run.column, std::move(message), "stray numbers");
    }

    void unknown_block(WarningList& into, const Token& b) {
        const std::optional<std::string_view> meant = meant_keyword(b.text);
        if (meant && equals_ignoring_case(b.text, *meant)) {
            into.add(b.line, b.column,
                     cat("`", b.text, "` is not a block keyword: keywords are lower case (`",
                         *meant, "`), so the block is ignored"));
        } else if (meant) {
            into.add(
                b.line, b.column,
                cat("unknown block `", b.text, "` is ignored; did you mean `", *meant, "`?"));
        } else {
            into.add(b.line, b.column,
                     cat("unknown block `", b.text,
                         "` is ignored (blocks inside it are still read)"));
        }
    }

    // Text outside every block: blocks the reader does not know and fields of no block.
    // Free text is left alone, and so is anything that looks commented out.
    void check_top_level(Token& t, Token& a, Token& b) {
        if (top_skipping_) return;
        if (t.is(TokKind::kOpen)) {
            if (a.keyword >= 0 && !a.consumed) {
                if (a.commented == Commented::kNo) {
                    warnings_.add(
                        a.line, a.column,
                        cat("`", a.text, " {` is not a block: write `", a.text, " = {`"));
                }
                skip_block();
            } else if (a.separates() && b.is(TokKind::kWord) && b.keyword < 0 && !b.consumed) {
                if (b.commented == Commented::kNo && !b.text.starts_with('_')) {
                    unknown_block(warnings_, b);
                }
                skip_block();
            } else if (a.is(TokKind::kWord) && a.text == "light_source" && !a.consumed) {
                if (a.commented == Commented::kNo) {
                    warnings_.add(a.line, a.column,
                                  "the file looks like a POV-style scene, which the reader "
                                  "does not understand, and `light_source { ... }` is not a "
                                  "light here: the reader "
                                  "ignores it (and without a `point` block it adds its default "
                                  "light at (4, 0, 5)); a light is written `point = { x = 1 y "
                                  "= 2 z = 3 intensity = 450 }`");
                }
                skip_block();
            }
            return;
        }
        if (!a.separates() || !b.is(TokKind::kWord) || b.consumed || !t.is(TokKind::kWord))
            return;
        t.consumed = true;
        if (b.commented != Commented::kNo) return;
        if (a.is(TokKind::kColon) && t.line > b.line) {
            if (!yaml_) {
                warnings_.add(
                    b.line, b.column,
                    cat("the file looks like YAML (`", b.text,
                        ":` with its value on the next line), which the reader does not "
                        "understand: write blocks such as `",
                        b.text, " = { width = 640 }`"));
            }
            yaml_ = true;
            return;
        }
        if (yaml_ && a.is(TokKind::kColon)) return;
        if (ini_) return;  // the INI warning covers its `key = value` lines
        warnings_.add(b.line, b.column,
                      cat("`", b.text, " ", a.text, " ", t.text,
                          "` stands outside any block and is ignored"),
                      "outside any block");
    }

    void skip_block() {
        top_skipping_ = true;
        top_skip_depth_ = depth_;
    }

    // ---- blocks ---------------------------------------------------------------------------

    void open_block(int keyword, const Token& k) {
        int s = keyword;
        if (keyword == kCamera) {
            if (slots_[kCamera].open) {
                ++slots_[kCamera].hidden;
                return;
            }
            if (slots_[kExtraCamera].open) {
                ++slots_[kExtraCamera].hidden;
                return;
            }
            if (camera_found_) s = kExtraCamera;
        } else if (slots_[s].open) {
            ++slots_[s].hidden;
            return;
        }
        OpenSlot& slot = slots_[s];
        slot.open = true;
        slot.depth = depth_;
        slot.settled = 0;
        slot.numbers = 0;
        slot.issues = 0;
        slot.missing_equals.clear();
        slot.line = k.line;
        slot.column = k.column;
        slot.hidden = 0;
        slot.if_closed.clear();
        slot.if_unclosed.clear();
        open_ |= bit(s);
        inner_ = s;
        if (k.commented == Commented::kBlockComment) {
            slot.if_closed.add(
                k.line, k.column,
                cat("this ", kKeywords[keyword],
                    " block is read although it stands inside `/* */` (opened on "
                    "line ",
                    block_comment_line_,
                    "): scene files have no comments; to switch a block off, "
                    "rename its keyword, e.g. `_",
                    kKeywords[keyword], " = {`"),
                "block comment");
        } else if (k.commented != Commented::kNo) {
            slot.if_closed.add(
                k.line, k.column,
                cat("this ", kKeywords[keyword], " block is read although `",
                    k.commented == Commented::kHash ? "#" : "//",
                    "` comes before it on its line: scene files have no comments; "
                    "to switch a block off, rename its keyword, e.g. `_",
                    kKeywords[keyword], " = {`"));
        }
    }

    FileValue get(const OpenSlot& s, Key key) const {
        if (s.numbers & bit(key)) return s.values[key];
        return std::nullopt;
    }

    void close_block(int s) {
        flush_stray();
        OpenSlot& slot = slots_[s];
        slot.open = false;
        open_ &= ~bit(s);
        inner_ = -1;
        for (int o = 0; o < kSlotCount; ++o) {
            if (slots_[o].open && (inner_ < 0 || slots_[o].depth > slots_[inner_].depth))
                inner_ = o;
        }
        const auto material = [&](double reflectivity) {
            return make_material(get(slot, Key::kRed), get(slot, Key::kGreen),
                                 get(slot, Key::kBlue), get(slot, Key::kReflection),
                                 get(slot, Key::kReflectivity), get(slot, Key::kSpecular),
                                 get(slot, Key::kShininess), reflectivity);
        };
        std::array<double, kKeyCount> used{};
        switch (s) {
            case kCamera: {
                camera_found_ = true;
                camera_ = make_camera(get(slot, Key::kWidth), get(slot, Key::kHeight),
                                      get(slot, Key::kFieldOfView), get(slot, Key::kX),
                                      get(slot, Key::kY), get(slot, Key::kZ));
                camera_line_ = slot.line;
                camera_column_ = slot.column;
                if (slot.settled & bit(Key::kWidth)) {
                    camera_line_ = slot.key_line[Key::kWidth];
                    camera_column_ = slot.key_column[Key::kWidth];
                }
                first_camera_line_ = slot.line;
                used[Key::kWidth] = static_cast<double>(camera_.width);
                used[Key::kHeight] = static_cast<double>(camera_.height);
                used[Key::kFieldOfView] = camera_.field_of_view;
                set_position(used, camera_.position);
                break;
            }
            case kSphere: {
                spheres_.push_back(make_sphere(get(slot, Key::kX), get(slot, Key::kY),
                                               get(slot, Key::kZ), get(slot, Key::kRadius),
                                               material(kSphereReflectivity)));
                sphere_places_.push_back({slot.line, slot.column});
                const auto& sphere = std::get<Sphere>(spheres_.back());
                set_position(used, sphere.center);
                used[Key::kRadius] = sphere.radius;
                set_material(used, sphere.material);
                break;
            }
            case kPlane: {
                planes_.push_back(make_plane(get(slot, Key::kX), get(slot, Key::kY),
                                             get(slot, Key::kZ), get(slot, Key::kNormalX),
                                             get(slot, Key::kNormalY), get(slot, Key::kNormalZ),
                                             material(kPlaneReflectivity)));
                plane_places_.push_back({slot.line, slot.column});
                const auto& plane = std::get<Plane>(planes_.back());
                set_position(used, plane.point);
                used[Key::kNormalX] = plane.normal.x;
                used[Key::kNormalY] = plane.normal.y;
                used[Key::kNormalZ] = plane.normal.z;
                set_material(used, plane.material);
                break;
            }
            case kPoint: {
                lights_.push_back(
                    make_point_light(get(slot, Key::kX), get(slot, Key::kY), get(slot, Key::kZ),
                                     get(slot, Key::kIntensity), get(slot, Key::kRed),
                                     get(slot, Key::kGreen), get(slot, Key::kBlue)));
                light_places_.push_back({slot.line, slot.column});
                const PointLight& light = lights_.back();
                set_position(used, light.position);
                used[Key::kIntensity] = light.intensity;
                used[Key::kRed] = light.color.x;
                used[Key::kGreen] = light.color.y;
                used[Key::kBlue] = light.color.z;
                break;
            }
            default:
                slot.if_closed.add(
                    slot.line, slot.column,
                    cat("a second camera block is ignored: only the first (line ",
                        first_camera_line_, ") counts"),
                    "second camera");
                break;
        }
        if (s != kExtraCamera) check_fields(s, slot, used);
        if (s == kSphere || s == kPlane || s == kPoint) {
            colour_scale_.note(colour_fields(s, slot), slot.if_closed);
        }
        warnings_.merge(slot.if_closed);
        slot.if_unclosed.clear();
    }

    static ColourFields colour_fields(int s, const OpenSlot& slot) {
        ColourFields fields;
        fields.noun = kNouns[s];
        const std::array<int, 3> keys = {Key::kRed, Key::kGreen, Key::kBlue};
        for (std::size_t c = 0; c < 3; ++c) {
            const int key = keys[c];
            fields.set[c] = (slot.numbers & bit(key)) != 0;
            fields.value[c] = slot.values[key];
            fields.line[c] = slot.key_line[key];
            fields.column[c] = slot.key_column[key];
        }
        fields.sphere_radius_set = s != kSphere || (slot.settled & bit(Key::kRadius)) != 0;
        return fields;
    }

    static void set_position(std::array<double, kKeyCount>& used, Vec3 v) {
        used[Key::kX] = v.x;
        used[Key::kY] = v.y;
        used[Key::kZ] = v.z;
    }

    static void set_material(std::array<double, kKeyCount>& used, const Material& m) {
        used[Key::kRed] = m.color.x;
        used[Key::kGreen] = m.color.y;
        used[Key::kBlue] = m.color.z;
        used[Key::kReflection] = m.reflectivity;
        used[Key::kReflectivity] = m.reflectivity;
        used[Key::kSpecular] = m.specular;
        used[Key::kShininess] = m.shininess;
    }

    static std::string used_text(int key, double used) {
        if (key == Key::kWidth || key == Key::kHeight) {
            return std::to_string(to_pixel_count(used));
        }
        if (is_colour_key(key)) return show_number(used * scene_format::kColorScale);
        return show_number(used);
    }

    void check_fields(int s, OpenSlot& slot, const std::array<double, kKeyCount>& used) {
        const std::string_view noun = kNouns[s];
        WarningList& out = slot.if_closed;
        for (const Key key : keys_of(s)) {
            if (!(slot.settled & bit(key))) continue;
            const std::string_view name = kKeyNames[key];
            if (key == Key::kReflection && (slot.numbers & bit(Key::kReflectivity))) {
                out.add(slot.key_line[key], slot.key_column[key],
                        cat("`reflection` is ignored: `reflectivity` (line ",
                            slot.key_line[Key::kReflectivity], ") wins"));
                continue;
            }
            if (!(slot.issues & bit(key))) continue;
            // Quoted in short: a value may be megabytes long.
            FieldIssue issue = slot.issue[key];
            issue.value = short_quote(issue.value);
            issue.continuation = short_quote(issue.continuation);
            const std::string shown = used_text(key, used[key]);
            if (!(slot.numbers & bit(key))) {
                not_a_number(out, noun, key, issue, used[key], shown);
                continue;
            }
            const double file = slot.values[key];
            const bool corrected =
                range_of(key).pixels
                    ? !in_range(key, file)
                    : !range_of(key).text.empty() &&
                          !(file == used[key] || (std::isnan(file) && std::isnan(used[key])));
            if (corrected) {
                out.add(issue.line, issue.column,
                        cat("`", name, " = ", issue.value, "` is out of range (",
                            range_of(key).text, "): the reader uses ", shown),
                        cat("range ", noun, " ", name, " ", issue.value), used[key]);
            } else if (!std::isfinite(used[key])) {
                out.add(issue.line, issue.column,
                        cat("`", name, " = ", issue.value,
                            "` is not a finite number: the reader uses ", shown, ", so ",
                            non_finite_effect(s, key)),
                        cat("non-finite ", noun, " ", name), used[key]);
            }
            if (issue.sign != 0) {
                const std::string written =
                    cat(issue.value, std::string(1, issue.sign), issue.continuation);
                out.add(issue.line, issue.column,
                        cat("a sign ends a word, so `", name, " = ", written, "` is read as ",
                            shown),
                        cat("sign ", name, " ", written));
            }
        }
        for (MissingEquals m : slot.missing_equals) {
            m.value = short_quote(m.value);
            out.add(m.line, m.column,
                    cat("`", kKeyNames[m.key], " ", m.value,
                        "` is not read: a value follows `=`; write `", kKeyNames[m.key], " = ",
                        m.value, "` (the ", noun, "'s ", kKeyNames[m.key], " is ",
                        used_text(m.key, used[m.key]), ")"),
                    cat("missing = ", kKeyNames[m.key]));
        }
        if (s == kSphere || s == kPlane || s == kPoint) check_colour_scale(s, slot);
        if (s == kPlane) check_normal(slot, used);
    }

    static std::string non_finite_effect(int s, int key) {
        if (s == kCamera)
            return "no ray the camera casts can be traced and the picture comes out black";
        if (s == kPoint)
            return "the light's shading cannot be computed and what it lights comes out black";
        if (key == Key::kRadius)
            return "the sphere cannot be intersected properly and drawing it fails";
        return cat("the ", kNouns[s], " cannot be placed and is not drawn properly");
    }

    void not_a_number(WarningList& out, std::string_view noun, int key, const FieldIssue& issue,
                      double used, const std::string& shown) {
        const std::string_view name = kKeyNames[key];
        const std::string& word = issue.value;
        if (issue.sign != 0 && word.size() >= 2 && (word.back() == 'e' || word.back() == 'E') &&
            quick_number(std::string_view(word).substr(0, word.size() - 1))) {
            std::size_t digits = 0;
            while (digits < issue.continuation.size() && issue.continuation[digits] >= '0' &&
                   issue.continuation[digits] <= '9') {
                ++digits;
            }
            const std::string written =
                cat(word, std::string(1, issue.sign), issue.continuation.substr(0, digits));
            std::string hint;
            double meant = 0.0;
            const auto [end, error] =
                std::from_chars(written.data(), written.data() + written.size(), meant);
            if (error == std::errc() && end == written.data() + written.size()) {
                hint = cat("; write ", show_fixed(meant), " instead");
            }
            out.add(
                issue.line, issue.column,
                cat("`", name, " = ", written,
                    "` is not a number: an exponent cannot carry a sign (the word ends at `",
                    word, "`), so the ", noun, "'s ", name, " keeps its default ", shown, hint),
                cat("signed exponent ", name, " ", written), used);
            return;
        }
        out.add(issue.line, issue.column,
                cat("`", name, " = ", word, "` is not a number, so the ", noun, "'s ", name,
                    " keeps its default ", shown),
                cat("not a number ", noun, " ", name, " ", word), used);
    }

    // Colours written from 0 to 1 come out almost black.
    void check_colour_scale(int s, const OpenSlot& slot) {
        constexpr std::uint32_t kColour = bit(Key::kRed) | bit(Key::kGreen) | bit(Key::kBlue);
        if ((slot.numbers & kColour) != kColour) return;
        const double r = slot.values[Key::kRed];
        const double g = slot.values[Key::kGreen];
        const double b = slot.values[Key::kBlue];
        const auto unit = [](double v) { return v >= 0.0 && v <= 1.0; };
        // Whole numbers 0 and 1 may well be meant on the 0 to 255 scale; a fraction is not.
        const auto fraction = [](double v) { return v > 0.0 && v < 1.0; };
        if (!unit(r) || !unit(g) || !unit(b) || !(fraction(r) || fraction(g) || fraction(b))) {
            return;
        }
        int first = Key::kRed;
        for (const int k : {Key::kGreen, Key::kBlue}) {
            if (std::pair(slot.key_line[k], slot.key_column[k]) <
                std::pair(slot.key_line[first], slot.key_column[first])) {
                first = k;
            }
        }
        const auto scaled = [](double v) { return show_number(std::round(v * 255.0)); };
        slots_warning(
            slot, slot.key_line[first], slot.key_column[first],
            cat("colours go from 0 to 255, so the ", kNouns[s], "'s `r = ", show_number(r),
                " g = ", show_number(g), " b = ", show_number(b),
                "` is almost black; for those fractions of full colour write `r = ", scaled(r),
                " g = ", scaled(g), " b = ", scaled(b), "`"),
            "colour scale");
    }

    // A normal given in part keeps the default for the rest, normal_z = 1 included.
    void check_normal(const OpenSlot& slot, const std::array<double, kKeyCount>& used) {
        const Vec3 n{used[Key::kNormalX], used[Key::kNormalY], used[Key::kNormalZ]};
        if (n == Vec3{}) {
            slots_warning(
                slot, slot.line, slot.column,
                "the plane's normal (normal_x, normal_y, normal_z) has no length, so the "
                "plane is never hit",
                "zero normal");
            return;
        }
        if (slot.numbers & bit(Key::kNormalZ)) return;
        std::string given;
        std::size_t line = 0;
        std::size_t column = 0;
        for (const int k : {Key::kNormalX, Key::kNormalY}) {
            if (!(slot.numbers & bit(k)) || slot.values[k] == 0.0) continue;
            given +=
                cat(given.empty() ? "" : " ", kKeyNames[k], " = ", show_number(slot.values[k]));
            if (line == 0) {
                line = slot.key_line[k];
                column = slot.key_column[k];
            }
        }
        if (given.empty()) return;
        const FileValue zero = 0.0;
        const Vec3 written{slot.numbers & bit(Key::kNormalX) ? slot.values[Key::kNormalX] : 0.0,
                           slot.numbers & bit(Key::kNormalY) ? slot.values[Key::kNormalY] : 0.0,
                           *zero};
        slots_warning(slot, line, column,
                      cat("the plane gives `", given,
                          "` but no `normal_z`, which keeps its default 1: the normal is ",
                          show_point(Vec3{written.x, written.y, 1.0}),
                          " before scaling, so the plane is tilted; add `normal_z = 0` for ",
                          show_point(written)),
                      "partial normal");
    }

    // Block-level warnings go with the block's other warnings, which stand only if it closes:
    // close_block merges them right after.
    void slots_warning(const OpenSlot& slot, std::size_t line, std::size_t column,
                       std::string message, std::string group) {
        const_cast<OpenSlot&>(slot).if_closed.add(line, column, std::move(message),
                                                  std::move(group));
    }

    void report_unclosed(int s) {
        OpenSlot& slot = slots_[s];
        const std::string_view keyword = kKeywords[s == kExtraCamera ? kCamera : s];
        std::string message = cat("unclosed ", keyword,
                                  " block: no `}` closes the `{` opened here, so the reader "
                                  "ignores this block");
        if (slot.hidden > 0) {
            message += cat(" and the ", slot.hidden, " later ", keyword,
                           slot.hidden == 1 ? " block" : " blocks", " after it");
        }
        if (s == kCamera) {
            message += cat("; the camera keeps its defaults (",
                           show_number(scene_format::kDefaultWidth), " x ",
                           show_number(scene_format::kDefaultHeight), " pixels)");
        }
        warnings_.add(slot.line, slot.column, std::move(message));
        warnings_.merge(slot.if_unclosed);
        slot.open = false;
    }

    // ---- the scene as a whole ------------------------------------------------------------

    void check_scene(const Scene& scene, std::size_t sphere_count) {
        const Camera& camera = scene.camera;
        const bool any_block = camera_found_ || !scene.objects.empty() ||
                               !light_places_.empty() || slots_[kExtraCamera].line != 0;
        // Told only when nothing else explains why no block was read.
        if (!any_block) {
            if (!warnings_.empty()) return;
            warnings_.add(1, 1,
                          !shape_decided_
                              ? std::string("the file is empty: it holds no scene, and the "
                                            "renderer would draw only the background")
                              : std::string("the file holds no scene: no camera, sphere, plane "
                                            "or point block was read"));
            return;
        }
        const std::size_t where_line = camera_found_ ? camera_line_ : 1;
        const std::size_t where_column = camera_found_ ? camera_column_ : 1;
        std::uint64_t pixels = 0;
        std::uint64_t bytes = 0;
        const bool overflows = __builtin_mul_overflow(camera.width, camera.height, &pixels) ||
                               __builtin_mul_overflow(pixels, std::uint64_t{3}, &bytes);
        if (limits_.memory_bytes > 0 && (overflows || bytes > limits_.memory_bytes)) {
            warnings_.add(where_line, where_column,
                          cat("the image is ", std::to_string(camera.width), " x ",
                              std::to_string(camera.height), " pixels: its frame needs ",
                              overflows ? std::string("more than 18446744073709551615")
                                        : std::to_string(bytes),
                              " bytes (3 per pixel), more than this machine's memory (",
                              std::to_string(limits_.memory_bytes),
                              " bytes), so the render would fail with \"out of memory\""));
        }
        if (const auto meant = extra_zero_warning(camera.width, camera.height)) {
            warnings_.add(where_line, where_column, *meant);
        }
        bool in_front = false;
        bool plane_in_front = false;
        for (std::size_t i = 0; i < scene.objects.size(); ++i) {
            if (const auto* sphere = std::get_if<Sphere>(&scene.objects[i])) {
                const Vec3 d = sub(sphere->center, camera.position);
                if (sphere->center.x + sphere->radius > camera.position.x) in_front = true;
                // A sphere of no finite size has its own warning.
                if (std::isfinite(sphere->radius) &&
                    dot(d, d) < sphere->radius * sphere->radius) {
                    warnings_.add(
                        sphere_places_[i].first, sphere_places_[i].second,
                        cat("the camera at ", show_point(camera.position),
                            " is inside this sphere: spheres are lit only from outside, "
                            "so the picture shows its unlit inside"),
                        "camera inside");
                }
            } else {
                const auto& plane = std::get<Plane>(scene.objects[i]);
                const Vec3 n = plane.normal;
                if (n.y != 0.0 || n.z != 0.0 ||
                    (n.x != 0.0 && plane.point.x > camera.position.x)) {
                    plane_in_front = true;
                }
            }
        }
        // A floor in front does not make up for spheres that are all behind.
        if (sphere_count > 0 && !in_front && plane_in_front) {
            warnings_.add(
                where_line, where_column,
                cat("no sphere is in front of the camera: it looks along +x from x = ",
                    show_number(camera.position.x),
                    " and every sphere lies behind it, so the picture shows only planes and "
                    "sky; the camera cannot be turned, so move the spheres to larger x"));
        }
        if (sphere_count == 0) in_front = plane_in_front;
        if (!scene.objects.empty() && !in_front && !plane_in_front) {
            warnings_.add(
                where_line, where_column,
                cat("nothing is in front of the camera: it looks along +x from x = ",
                    show_number(camera.position.x),
                    " and every object lies behind it; the camera cannot be turned, so "
                    "move the objects to larger x"));
        }
        check_lights(scene, sphere_count);
    }

    void check_lights(const Scene& scene, std::size_t sphere_count) {
        std::map<std::array<std::uint64_t, 7>, std::size_t> seen;
        for (std::size_t l = 0; l < scene.lights.size(); ++l) {
            const PointLight& light = scene.lights[l];
            const bool from_file = l < light_places_.size();
            for (std::size_t i = 0; i < sphere_count; ++i) {
                const auto& sphere = std::get<Sphere>(scene.objects[i]);
                const Vec3 d = sub(sphere.center, light.position);
                if (!std::isfinite(sphere.radius) ||
                    !(dot(d, d) < sphere.radius * sphere.radius)) {
                    continue;
                }
                const auto [line, column] = from_file ? light_places_[l] : sphere_places_[i];
                warnings_.add(
                    line, column,
                    cat(from_file ? "this light" : "the default light", " at ",
                        show_point(light.position), " is inside the sphere of line ",
                        sphere_places_[i].first,
                        ": the sphere hides it from everything outside, and its inside "
                        "is never lit"),
                    "light inside");
            }
            if (!from_file) continue;
            const std::array<std::uint64_t, 7> bits = {
                std::bit_cast<std::uint64_t>(light.position.x),
                std::bit_cast<std::uint64_t>(light.position.y),
                std::bit_cast<std::uint64_t>(light.position.z),
                std::bit_cast<std::uint64_t>(light.intensity),
                std::bit_cast<std::uint64_t>(light.color.x),
                std::bit_cast<std::uint64_t>(light.color.y),
                std::bit_cast<std::uint64_t>(light.color.z)};
            const auto [at, inserted] = seen.emplace(bits, l);
            // Two dark lights add nothing: no harm in the repeat.
            if (inserted || light.intensity == 0.0) continue;
            warnings_.add(
                light_places_[l].first, light_places_[l].second,
                cat("this light repeats the light of line ", light_places_[at->second].first,
                    ": both shine, so that light is twice as bright"),
                "repeated light");
        }
    }

    CheckLimits limits_;
    std::size_t expected_bytes_;
    WarningList warnings_;
    TextMistakes text_mistakes_;
    ColourScaleCheck colour_scale_;

    // Reading.
    std::size_t offset_ = 0;  // of the next piece
    std::string carried_;
    std::size_t carried_offset_ = 0;
    std::size_t line_ = 1;
    std::size_t line_start_ = 0;
    std::size_t continuations_ = 0;  // bytes on the line that continue a character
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
    bool shape_decided_ = false;
    bool shape_section_ = false;  // a first `[` waits for what follows
    bool ini_ = false;
    std::string shape_section_name_;
    std::size_t shape_offset_ = 0;
    std::size_t shape_bom_ = 0;
    std::size_t shape_line_ = 1;
    std::size_t shape_column_ = 1;

    // Tokens: the newest four.
    std::array<Token, 4> ring_{};
    int newest_ = 0;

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

    // The scene.
    bool camera_found_ = false;
    Camera camera_;
    std::size_t camera_line_ = 1;
    std::size_t camera_column_ = 1;
    std::size_t first_camera_line_ = 0;
    std::vector<SceneObject> spheres_;
    std::vector<SceneObject> planes_;
    std::vector<PointLight> lights_;
    std::vector<std::pair<std::size_t, std::size_t>> sphere_places_;
    std::vector<std::pair<std::size_t, std::size_t>> plane_places_;
    std::vector<std::pair<std::size_t, std::size_t>> light_places_;
};

SceneCheckStream::SceneCheckStream(CheckLimits limits, std::size_t expected_bytes)
    : checker_(std::make_unique<Checker>(limits, expected_bytes)) {}

// Defined here because unique_ptr needs the complete Checker type to delete it, and the header
// only declares that class.
SceneCheckStream::~SceneCheckStream() = default;

void SceneCheckStream::feed(std::string_view piece) { checker_->feed(piece); }

SceneCheck SceneCheckStream::finish() { return checker_->finish(); }

SceneCheck check_scene_text(std::string_view text, CheckLimits limits) {
    SceneCheckStream stream(limits, text.size());
    stream.feed(text);
    return stream.finish();
}

SceneCheck check_scene_text(std::string_view text) {
    return check_scene_text(text, machine_check_limits());
}

namespace {

// Reads the file once more, only to say where its first invalid byte stands.
std::string invalid_utf8_message(const std::string& path) {
    auto file = open_read_only(path);
    // If the file cannot be opened again, the message goes without a position.
    if (!file) return std::string(kInvalidUtf8Message);
    Utf8Locator locator;
    PieceBuffer buffer;
    (void)buffer.read_all(file->fd(), [&](std::string_view piece) {
        locator.feed(piece);
        return !locator.first_invalid();
    });
    return invalid_utf8_text(locator.first_invalid());
}

}  // namespace

std::expected<SceneCheck, std::string> check_scene_file(const std::string& path) {
    auto file = open_read_only(path);
    if (!file) return std::unexpected(file.error());
    PieceBuffer buffer;
    Utf8Validator validator;
    SceneCheckStream stream(machine_check_limits(), file_size_hint(file->fd()));
    const auto read = buffer.read_all(file->fd(), [&](std::string_view piece) {
        // The validator must see the piece first, so that one with an invalid byte is held back
        // from the checker.
        validator.feed(piece);
        // After the first invalid byte only the reading goes on, as in the renderer.
        if (validator.valid_so_far()) stream.feed(piece);
        return true;
    });
    if (!read) return std::unexpected(read.error());
    // Tested before finish, since the checker may have received only part of the text.
    if (!validator.valid_at_end()) return std::unexpected(invalid_utf8_message(path));
    return stream.finish();
}

}  // namespace tavelorn
