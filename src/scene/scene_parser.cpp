#include "scene/scene_parser.h"

#include <bit>
#include <optional>
#include <utility>

#include "scene/quick_number.h"
#include "scene/scene_builders.h"
#include "scene/sphere_room.h"

namespace tavelorn {

namespace {

using Key = SceneParser::Key;
using Keyword = SceneParser::Keyword;

// Token kinds: one value per mark that matters, per block keyword and per key.
constexpr std::uint8_t kOtherToken = 0;  // any other word, and ";"
constexpr std::uint8_t kEquals = 1;
constexpr std::uint8_t kColon = 2;
constexpr std::uint8_t kOpenBrace = 3;
constexpr std::uint8_t kCloseBrace = 4;
constexpr std::uint8_t kKeywordBase = 5;
constexpr std::uint8_t kKeyBase = kKeywordBase + std::uint8_t{SceneParser::kKeywordCount};

constexpr bool is_keyword_token(std::uint8_t kind) {
    return kind >= kKeywordBase && kind < kKeyBase;
}
constexpr bool is_key_token(std::uint8_t kind) { return kind >= kKeyBase; }

using scene_format::CharClass;
using scene_format::class_of;
using scene_format::is_word_or_sign;
using scene_format::key_bit;

// For each key, a bit per block keyword that reads it.
constexpr std::array<std::uint32_t, SceneParser::kKeyCount> make_keywords_reading() {
    std::array<std::uint32_t, SceneParser::kKeyCount> reading{};
    for (int k = 0; k < SceneParser::kKeywordCount; ++k) {
        for (const Key key : scene_format::keys_of(static_cast<Keyword>(k))) {
            reading[key] |= std::uint32_t{1} << k;
        }
    }
    return reading;
}
constexpr std::array<std::uint32_t, SceneParser::kKeyCount> kKeywordsReading =
    make_keywords_reading();

std::uint8_t mark_kind(char c) {
    switch (c) {
        case '=':
            return kEquals;
        case ':':
            return kColon;
        case '{':
            return kOpenBrace;
        case '}':
            return kCloseBrace;
        default:
            return kOtherToken;
    }
}

// Words that are no keyword and no key share the code 0 with ";".
static_assert(kOtherToken == 0);

// Inlined into the scan loops with take_word.
[[gnu::always_inline]] inline std::uint8_t word_kind(std::string_view w) {
    return scene_format::word_code(w, kKeywordBase);
}

}  // namespace

SceneParser::SceneParser(std::size_t expected_bytes)
    : expected_bytes_(expected_bytes), before_last_(kOtherToken), last_(kOtherToken) {}

// Inlined into the scan loops: called for every token.
[[gnu::always_inline]] inline void SceneParser::take_word(std::string_view word) {
    take_token(word_kind(word), word);
}

[[gnu::always_inline]] inline void SceneParser::take_token(std::uint8_t kind,
                                                           std::string_view word) {
    // The third token of "<key> = <value>": the field's value, for every open block whose
    // body holds all three.
    if (last_ == kEquals && is_key_token(before_last_) && open_ != 0) {
        settle_field(static_cast<Key>(before_last_ - kKeyBase), word);
    }
    if (kind == kOpenBrace) {
        if (is_keyword_token(before_last_) && (last_ == kEquals || last_ == kColon)) {
            open_block(static_cast<Keyword>(before_last_ - kKeywordBase));
        }
        ++depth_;
    } else if (kind == kCloseBrace) {
        --depth_;
        for (int k = 0; k < kKeywordCount; ++k) {
            if ((open_ >> k & 1) && blocks_[k].depth == depth_) {
                close_block(static_cast<Keyword>(k));
            }
        }
    }
    before_last_ = last_;
    last_ = kind;
}

void SceneParser::feed(std::string_view piece) {
    bytes_seen_ += piece.size();
    std::size_t begin = 0;
    if (!carried_.empty()) {
        // The run of word characters and signs that ended the last piece goes on with the
        // one that starts this piece.
        while (begin < piece.size() && is_word_or_sign(piece[begin])) ++begin;
        carried_.append(piece.data(), begin);
        if (begin == piece.size()) return;
        scan<false>(carried_);
        carried_.clear();
    }
    // Up to the last separator or mark, every word ends inside the piece; the rest waits
    // for the next piece. Both parts start after a separator or mark (or at the start of
    // the text), where no word is in progress, so they scan as the whole text would.
    std::size_t end = piece.size();
    while (end > begin && is_word_or_sign(piece[end - 1])) --end;
    scan<true>(piece.substr(begin, end - begin));
    carried_.assign(piece.data() + end, piece.size() - end);
    plan_sphere_capacity();
}

template <bool kEndsWithBreak>
void SceneParser::scan(std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    // With kEndsWithBreak the last byte is a separator or a mark, so a word always ends
    // before the end and its loop needs no bound.
    const auto in_text = [end](const char* q) { return kEndsWithBreak || q < end; };
    while (p < end) {
        switch (class_of(*p)) {
            case CharClass::kSpace:
            case CharClass::kNewline:
            case CharClass::kPunct:
            case CharClass::kHigh:
                ++p;
                break;
            case CharClass::kMark:
                take_token(mark_kind(*p), {});
                ++p;
                break;
            case CharClass::kWordChar:
            case CharClass::kSign: {
                // A word: an optional sign, then word characters.
                const char* const start = p++;
                while (in_text(p) && class_of(*p) == CharClass::kWordChar) ++p;
                take_word(std::string_view(start, static_cast<std::size_t>(p - start)));
                // A sign right after a word ends it and is dropped.
                if (in_text(p) && class_of(*p) == CharClass::kSign) ++p;
                break;
            }
        }
    }
}

void SceneParser::settle_field(Key key, std::string_view word) {
    // Only the first "<key> =" of a body counts, even when its value is not a number.
    std::uint32_t waiting = 0;
    for (std::uint32_t rest = open_ & kKeywordsReading[key]; rest != 0; rest &= rest - 1) {
        const int k = std::countr_zero(rest);
        if (!(blocks_[k].settled & key_bit(key))) waiting |= std::uint32_t{1} << k;
    }
    if (waiting == 0) return;
    // A mark is never a number.
    const std::optional<double> value = word.empty() ? std::nullopt : quick_number(word);
    for (; waiting != 0; waiting &= waiting - 1) {
        OpenBlock& block = blocks_[std::countr_zero(waiting)];
        block.settled |= key_bit(key);
        if (value) {
            block.numbers |= key_bit(key);
            block.values[key] = *value;
        }
    }
}

void SceneParser::open_block(Keyword keyword) {
    // A block inside one of its own keyword is only part of that body, and only the
    // first camera block counts.
    if ((open_ >> keyword & 1) || (keyword == kCamera && camera_found_)) return;
    open_ |= std::uint32_t{1} << keyword;
    blocks_[keyword].depth = depth_;
    blocks_[keyword].settled = 0;
    blocks_[keyword].numbers = 0;
}

void SceneParser::close_block(Keyword keyword) {
    open_ &= ~(std::uint32_t{1} << keyword);
    const OpenBlock& block = blocks_[keyword];
    const auto get = [&block](Key key) -> FileValue {
        if (block.numbers & key_bit(key)) return block.values[key];
        return std::nullopt;
    };
    const auto material = [&get](double default_reflectivity) {
        return make_material(get(kRed), get(kGreen), get(kBlue), get(kReflection),
                             get(kReflectivity), get(kSpecular), get(kShininess),
                             default_reflectivity);
    };
    switch (keyword) {
        case kCamera:
            camera_found_ = true;
            camera_ = make_camera(get(kWidth), get(kHeight), get(kFieldOfView), get(kX),
                                  get(kY), get(kZ));
            break;
        case kSphere:
            spheres_.push_back(make_sphere(get(kX), get(kY), get(kZ), get(kRadius),
                                           material(kSphereReflectivity)));
            break;
        case kPlane:
            planes_.push_back(make_plane(get(kX), get(kY), get(kZ), get(kNormalX),
                                         get(kNormalY), get(kNormalZ),
                                         material(kPlaneReflectivity)));
            break;
        case kPoint:
            lights_.push_back(make_point_light(get(kX), get(kY), get(kZ), get(kIntensity),
                                               get(kRed), get(kGreen), get(kBlue)));
            break;
        case kKeywordCount:
            break;
    }
}

void SceneParser::plan_sphere_capacity() {
    reserve_promised_spheres(spheres_, bytes_seen_, expected_bytes_);
}

Scene SceneParser::finish() {
    scan<false>(carried_);
    carried_.clear();
    // Blocks still open are unclosed: they and everything after them of their keyword
    // are lost, and everything after them lies inside them.
    open_ = 0;
    if (!camera_found_) {
        camera_ = make_camera(std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                              std::nullopt, std::nullopt);
    }
    return assemble_scene(camera_, std::move(spheres_), std::move(planes_), std::move(lights_));
}

Scene parse_scene(std::string_view text) {
    SceneParser parser(text.size());
    parser.feed(text);
    return parser.finish();
}

}  // namespace tavelorn
