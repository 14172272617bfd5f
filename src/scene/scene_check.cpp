#include "scene/scene_check.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "scene/scene_blocks.h"
#include "scene/scene_number.h"
#include "scene/scene_reader.h"
#include "scene/scene_tokenizer.h"

namespace tavelorn {

namespace {

enum class Kind { kCamera, kSphere, kPlane, kPoint };

// How a field's value is shown to a user: as written in a scene file.
enum class Shown { kPlain, kPixels, kColour };

struct KeyRule {
    std::string_view key;
    Shown shown = Shown::kPlain;
    // The range the reader corrects a file value into; empty when it never corrects one.
    std::string_view range;
};

constexpr std::string_view kPixelRange = "a whole number of pixels, at least 1";

constexpr KeyRule kCameraKeys[] = {
    {"width", Shown::kPixels, kPixelRange},
    {"height", Shown::kPixels, kPixelRange},
    {"fieldOfView", Shown::kPlain, "1 to 179 degrees"},
    {"x", Shown::kPlain, {}},
    {"y", Shown::kPlain, {}},
    {"z", Shown::kPlain, {}},
};

constexpr KeyRule kSphereKeys[] = {
    {"x", Shown::kPlain, {}},
    {"y", Shown::kPlain, {}},
    {"z", Shown::kPlain, {}},
    {"radius", Shown::kPlain, "at least 0.0001"},
    {"r", Shown::kColour, {}},
    {"g", Shown::kColour, {}},
    {"b", Shown::kColour, {}},
    {"reflection", Shown::kPlain, "0 to 0.95"},
    {"reflectivity", Shown::kPlain, "0 to 0.95"},
    {"specular", Shown::kPlain, "0 to 2"},
    {"shininess", Shown::kPlain, "1 to 512"},
};

constexpr KeyRule kPlaneKeys[] = {
    {"x", Shown::kPlain, {}},
    {"y", Shown::kPlain, {}},
    {"z", Shown::kPlain, {}},
    {"normal_x", Shown::kPlain, {}},
    {"normal_y", Shown::kPlain, {}},
    {"normal_z", Shown::kPlain, {}},
    {"r", Shown::kColour, {}},
    {"g", Shown::kColour, {}},
    {"b", Shown::kColour, {}},
    {"reflection", Shown::kPlain, "0 to 0.95"},
    {"reflectivity", Shown::kPlain, "0 to 0.95"},
    {"specular", Shown::kPlain, "0 to 2"},
    {"shininess", Shown::kPlain, "1 to 512"},
};

constexpr KeyRule kPointKeys[] = {
    {"x", Shown::kPlain, {}},  {"y", Shown::kPlain, {}},
    {"z", Shown::kPlain, {}},  {"intensity", Shown::kPlain, "at least 0"},
    {"r", Shown::kColour, {}}, {"g", Shown::kColour, {}},
    {"b", Shown::kColour, {}},
};

struct KindRule {
    Kind kind;
    std::string_view keyword;
    std::string_view noun;
    std::span<const KeyRule> keys;
};

// In the order the reader searches them.
constexpr KindRule kKinds[] = {
    {Kind::kCamera, "camera", "camera", kCameraKeys},
    {Kind::kSphere, "sphere", "sphere", kSphereKeys},
    {Kind::kPlane, "plane", "plane", kPlaneKeys},
    {Kind::kPoint, "point", "light", kPointKeys},
};

// A block the reader found: token indices of its keyword, its body and its closing brace.
struct FoundBlock {
    const KindRule* rule = nullptr;
    std::size_t record = 0;  // the block's place among the blocks of its keyword
    std::size_t opener = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
};

struct UsedValue {
    double value = 0.0;
    std::string text;
};

void append(std::string& text, std::string_view part) { text += part; }
void append(std::string& text, std::size_t part) { text += std::to_string(part); }

// The pieces one after another; numbers as decimal digits.
template <typename... Parts>
std::string cat(const Parts&... parts) {
    std::string text;
    (append(text, parts), ...);
    return text;
}

bool is_mark(Token token) {
    return token.size() == 1 &&
           std::string_view("{}=:;").find(token[0]) != std::string_view::npos;
}

bool is_separator_mark(Token token) { return token == "=" || token == ":"; }

bool is_keyword(std::string_view word) {
    return std::ranges::any_of(kKinds, [word](const KindRule& k) { return k.keyword == word; });
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The name the user probably meant, or nothing when none is close.
std::optional<std::string_view> closest_name(std::string_view word,
                                             std::span<const std::string_view> names) {
    for (const std::string_view name : names) {
        if (equals_ignoring_case(word, name)) return name;
    }
    const std::size_t allowed = word.size() >= 5 ? 2 : 1;
    for (const std::string_view name : names) {
        if (word.size() > 1 && edit_distance(word, name) <= allowed) return name;
    }
    return std::nullopt;
}

// The shortest text that reads back as the value, in the given notation.
std::string number_text(double value, std::chars_format notation) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    std::array<char, 400> buffer{};
    std::to_chars_result result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, notation);
    if (result.ec != std::errc()) {
        result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    }
    return std::string(buffer.data(), result.ptr);
}

std::string show_number(double value) { return number_text(value, std::chars_format::general); }

bool same_value(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

double material_field(const Material& material, std::string_view key) {
    if (key == "r") return material.color.x;
    if (key == "g") return material.color.y;
    if (key == "b") return material.color.z;
    if (key == "specular") return material.specular;
    if (key == "shininess") return material.shininess;
    return material.reflectivity;  // "reflection" and "reflectivity"
}

bool is_position_key(std::string_view key) { return key == "x" || key == "y" || key == "z"; }

double position_field(Vec3 v, std::string_view key) {
    if (key.ends_with('x')) return v.x;
    if (key.ends_with('y')) return v.y;
    return v.z;
}

class Checker {
  public:
    Checker(std::string_view text, SceneCheck& check)
        : text_(text), tokens_(tokenize_scene(text)), check_(check) {
        line_starts_.push_back(0);
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n') line_starts_.push_back(i + 1);
        }
    }

    void run() {
        check_json_shape();
        collect();
        for (const FoundBlock& block : blocks_) check_block(block);
        check_cameras();
        check_lights();
        check_top_level();
        std::ranges::stable_sort(
            check_.warnings, [](const SceneWarning& a, const SceneWarning& b) {
                return std::pair(a.line, a.column) < std::pair(b.line, b.column);
            });
    }

  private:
    std::size_t offset_of(std::size_t token) const {
        return static_cast<std::size_t>(tokens_[token].data() - text_.data());
    }

    std::size_t line_of_offset(std::size_t offset) const {
        return static_cast<std::size_t>(std::ranges::upper_bound(line_starts_, offset) -
                                        line_starts_.begin());
    }

    std::size_t line_of(std::size_t token) const { return line_of_offset(offset_of(token)); }

    void warn_at_offset(std::size_t offset, std::string message,
                        std::optional<double> used = std::nullopt) {
        const std::size_t line = line_of_offset(offset);
        std::size_t column = 1;
        for (std::size_t i = line_starts_[line - 1]; i < offset; ++i) {
            // Continuation bytes belong to the character before them.
            if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) ++column;
        }
        check_.warnings.push_back({line, column, std::move(message), used});
    }

    void warn(std::size_t token, std::string message,
              std::optional<double> used = std::nullopt) {
        warn_at_offset(offset_of(token), std::move(message), used);
    }

    // "#" or "//" before the offset on its line: the author may think it a comment.
    std::string_view comment_marker(std::size_t offset) const {
        const std::string_view before =
            text_.substr(line_starts_[line_of_offset(offset) - 1],
                         offset - line_starts_[line_of_offset(offset) - 1]);
        if (before.find('#') != std::string_view::npos) return "#";
        if (before.find("//") != std::string_view::npos) return "//";
        return {};
    }

    bool opens_block_at(std::size_t i) const {
        return i + 2 < tokens_.size() && is_separator_mark(tokens_[i + 1]) &&
               tokens_[i + 2] == "{";
    }

    // The index of the "}" matching the "{" at open, or the token count when unmatched.
    std::size_t matching_brace(std::size_t open) const {
        std::size_t depth = 0;
        for (std::size_t k = open; k < tokens_.size(); ++k) {
            if (tokens_[k] == "{") ++depth;
            if (tokens_[k] == "}" && --depth == 0) return k;
        }
        return tokens_.size();
    }

    void check_json_shape() {
        std::string_view rest = text_;
        if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
        const std::size_t first = rest.find_first_not_of(" \t\r\n");
        if (first == std::string_view::npos || (rest[first] != '{' && rest[first] != '['))
            return;
        warn_at_offset(
            text_.size() - rest.size() + first,
            "the file looks like JSON, which the reader does not understand: a scene "
            "is made of blocks such as `sphere = { radius = 2 }`, and `\"key\": value` "
            "pairs are not read");
    }

    void collect() {
        for (const KindRule& rule : kKinds) {
            const std::vector<BlockBody> bodies = collect_blocks(tokens_, rule.keyword);
            std::size_t resume = 0;
            for (std::size_t k = 0; k < bodies.size(); ++k) {
                const auto begin = static_cast<std::size_t>(bodies[k].data() - tokens_.data());
                blocks_.push_back({&rule, k, begin - 3, begin, begin + bodies[k].size()});
                resume = begin + bodies[k].size() + 1;
            }
            if (rule.kind == Kind::kSphere) check_.spheres = bodies.size();
            if (rule.kind == Kind::kPlane) check_.planes = bodies.size();
            if (rule.kind == Kind::kPoint) check_.default_light = bodies.empty();
            find_unclosed(rule, resume, bodies.size());
        }
        std::ranges::sort(blocks_, {}, &FoundBlock::opener);
    }

    // The reader stops searching a keyword at a block without its "}", so that block is
    // the next opener after the last block it found.
    void find_unclosed(const KindRule& rule, std::size_t from, std::size_t found) {
        for (std::size_t i = from; i + 2 < tokens_.size(); ++i) {
            if (tokens_[i] != rule.keyword || !opens_block_at(i)) continue;
            std::size_t hidden = 0;
            for (std::size_t k = i + 3; k + 2 < tokens_.size(); ++k) {
                if (tokens_[k] == rule.keyword && opens_block_at(k)) ++hidden;
            }
            std::string message =
                cat("unclosed ", rule.keyword,
                    " block: no `}` closes the `{` opened here, so the reader "
                    "ignores this block");
            if (hidden > 0) {
                message += cat(" and the ", hidden, " later ", rule.keyword,
                               hidden == 1 ? " block" : " blocks", " after it");
            }
            if (rule.kind == Kind::kCamera && found == 0) {
                message += cat("; the camera keeps its defaults (",
                               std::to_string(check_.scene.camera.width), " x ",
                               std::to_string(check_.scene.camera.height), " pixels)");
            }
            warn(i, std::move(message));
            unclosed_.push_back(i);
            return;
        }
    }

    // Same search as the reader's lookup: the first "<key> =" with a token after it.
    std::optional<std::size_t> first_field(const FoundBlock& block,
                                           std::string_view key) const {
        for (std::size_t j = block.begin; j + 2 < block.end; ++j) {
            if (tokens_[j] == key && tokens_[j + 1] == "=") return j;
        }
        return std::nullopt;
    }

    UsedValue used_value(const FoundBlock& block, const KeyRule& rule) const {
        const Scene& scene = check_.scene;
        const std::string_view key = rule.key;
        double value = 0.0;
        switch (block.rule->kind) {
            case Kind::kCamera:
                if (key == "width")
                    return {static_cast<double>(scene.camera.width),
                            std::to_string(scene.camera.width)};
                if (key == "height")
                    return {static_cast<double>(scene.camera.height),
                            std::to_string(scene.camera.height)};
                value = key == "fieldOfView" ? scene.camera.field_of_view
                                             : position_field(scene.camera.position, key);
                break;
            case Kind::kSphere: {
                const auto& sphere = std::get<Sphere>(scene.objects[block.record]);
                if (key == "radius") {
                    value = sphere.radius;
                } else if (is_position_key(key)) {
                    value = position_field(sphere.center, key);
                } else {
                    value = material_field(sphere.material, key);
                }
                break;
            }
            case Kind::kPlane: {
                const auto& plane =
                    std::get<Plane>(scene.objects[check_.spheres + block.record]);
                if (key.starts_with("normal_")) {
                    value = position_field(plane.normal, key);
                } else if (is_position_key(key)) {
                    value = position_field(plane.point, key);
                } else {
                    value = material_field(plane.material, key);
                }
                break;
            }
            case Kind::kPoint: {
                const PointLight& light = scene.lights[block.record];
                if (key == "intensity") {
                    value = light.intensity;
                } else if (is_position_key(key)) {
                    value = position_field(light.position, key);
                } else {
                    value = key == "r"   ? light.color.x
                            : key == "g" ? light.color.y
                                         : light.color.z;
                }
                break;
            }
        }
        if (rule.shown == Shown::kColour) return {value, show_number(value * 255.0)};
        return {value, show_number(value)};
    }

    static bool corrected(const KeyRule& rule, double file, double used) {
        if (rule.range.empty()) return false;
        if (rule.shown == Shown::kPixels) {
            constexpr double kPixelCountLimit = 18446744073709551616.0;
            return !(file >= 1.0 && file < kPixelCountLimit && file == std::trunc(file));
        }
        return !same_value(file, used);
    }

    // A word such as "5e" followed in the text by a sign and digits: "5e-1" split in two.
    std::optional<std::string> signed_exponent(std::size_t token) const {
        const Token word = tokens_[token];
        if (word.size() < 2 || lower(word.back()) != 'e') return std::nullopt;
        if (!parse_number(word.substr(0, word.size() - 1))) return std::nullopt;
        const std::size_t start = offset_of(token);
        std::size_t end = start + word.size();
        if (end >= text_.size() || (text_[end] != '-' && text_[end] != '+'))
            return std::nullopt;
        ++end;
        while (end < text_.size() && text_[end] >= '0' && text_[end] <= '9') ++end;
        return std::string(text_.substr(start, end - start));
    }

    const FoundBlock* nested_in(const FoundBlock& block, std::size_t token) const {
        // Blocks are ordered by their keyword's position: those nested in this one follow it.
        auto other = std::ranges::upper_bound(blocks_, block.opener, {}, &FoundBlock::opener);
        for (; other != blocks_.end() && other->opener < block.end; ++other) {
            if (other->rule != block.rule && token >= other->opener && token <= other->end) {
                return &*other;
            }
        }
        return nullptr;
    }

    void check_field(const FoundBlock& block, const KeyRule& rule, std::size_t j,
                     const std::map<std::string_view, std::size_t>& firsts) {
        const std::string_view noun = block.rule->noun;
        const std::string_view key = rule.key;
        const std::size_t value_token = j + 2;
        const Token value_text = tokens_[value_token];
        if (const FoundBlock* inner = nested_in(block, j)) {
            warn(j, cat("the ", noun, "'s `", key, "` is taken from the ", inner->rule->keyword,
                        " block nested inside it (line ", line_of(inner->opener),
                        "): a key counts wherever it stands in the block"));
        }
        if (key == "reflection" && firsts.contains("reflectivity") &&
            parse_number(tokens_[firsts.at("reflectivity") + 2])) {
            warn(j, cat("`reflection` is ignored: `reflectivity` (line ",
                        line_of(firsts.at("reflectivity")), ") wins"));
            return;
        }
        const UsedValue used = used_value(block, rule);
        const std::optional<double> file = parse_number(value_text);
        if (!file) {
            if (const auto written = signed_exponent(value_token)) {
                double meant = 0.0;
                const auto [end, error] =
                    std::from_chars(written->data(), written->data() + written->size(), meant);
                std::string hint;
                if (error == std::errc() && end == written->data() + written->size()) {
                    hint = cat("; write ", number_text(meant, std::chars_format::fixed),
                               " instead");
                }
                warn(value_token,
                     cat("`", key, " = ", *written,
                         "` is not a number: an exponent cannot carry a sign (the word ends at "
                         "`",
                         value_text, "`), so the ", noun, "'s ", key, " keeps its default ",
                         used.text, hint),
                     used.value);
                return;
            }
            warn(value_token,
                 cat("`", key, " = ", value_text, "` is not a number, so the ", noun, "'s ",
                     key, " keeps its default ", used.text),
                 used.value);
            return;
        }
        if (corrected(rule, *file, used.value)) {
            warn(value_token,
                 cat("`", key, " = ", value_text, "` is out of range (", rule.range,
                     "): the reader uses ", used.text),
                 used.value);
        }
        const std::size_t start = offset_of(value_token);
        std::size_t after = start + value_text.size();
        if (after + 1 < text_.size() && (text_[after] == '-' || text_[after] == '+')) {
            const auto in_written_number = [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ||
                       c == '+';
            };
            while (after < text_.size() && in_written_number(text_[after])) ++after;
            warn(value_token,
                 cat("a sign ends a word, so `", key, " = ", text_.substr(start, after - start),
                     "` is read as ", used.text));
        }
    }

    void check_block(const FoundBlock& block) {
        const KindRule& kind = *block.rule;
        if (const std::string_view marker = comment_marker(offset_of(block.opener));
            !marker.empty()) {
            warn(block.opener,
                 cat("this ", kind.keyword, " block is read although `", marker,
                     "` comes before it on its line: scene files have no comments; to switch a "
                     "block off, rename its keyword, e.g. `_",
                     kind.keyword, " = {`"));
        }
        // Only the first camera block is read; the others get their own warning.
        if (kind.kind == Kind::kCamera && block.record > 0) return;
        std::map<std::string_view, std::size_t> firsts;
        for (const KeyRule& rule : kind.keys) {
            if (const auto j = first_field(block, rule.key)) firsts.emplace(rule.key, *j);
        }
        for (const KeyRule& rule : kind.keys) {
            if (const auto found = firsts.find(rule.key); found != firsts.end()) {
                check_field(block, rule, found->second, firsts);
            }
        }
        if (kind.kind == Kind::kPlane) {
            const auto& plane =
                std::get<Plane>(check_.scene.objects[check_.spheres + block.record]);
            if (plane.normal == Vec3{}) {
                warn(block.opener,
                     "the plane's normal (normal_x, normal_y, normal_z) has no length, so the "
                     "plane is never hit");
            }
        }
        scan_body(block, firsts);
    }

    // Every "<word> =" and "<word> :" in the body that the reader does not use.
    void scan_body(const FoundBlock& block,
                   const std::map<std::string_view, std::size_t>& firsts) {
        const KindRule& kind = *block.rule;
        std::vector<std::string_view> names;
        for (const KeyRule& rule : kind.keys) names.push_back(rule.key);
        for (std::size_t j = block.begin; j + 1 < block.end; ++j) {
            if (const FoundBlock* inner = nested_in(block, j)) {
                j = inner->end;
                continue;
            }
            const Token word = tokens_[j];
            const Token separator = tokens_[j + 1];
            if (is_mark(word) || !is_separator_mark(separator)) continue;
            if (j + 2 < block.end && tokens_[j + 2] == "{") {
                check_group_name(kind, j);
                continue;
            }
            const bool known = std::ranges::find(names, word) != names.end();
            if (separator == ":") {
                warn(j, cat("`", word,
                            ":` is not read: inside a block a value follows `=`, as in `", word,
                            " = 2`"));
                continue;
            }
            if (j + 2 >= block.end) {
                warn(j, cat("`", word, " =` has no value before the block ends"));
                continue;
            }
            if (!known) {
                std::string message =
                    cat("unknown key `", word, "` in a ", kind.keyword, " block is ignored");
                if (const auto meant = closest_name(word, names)) {
                    message += cat("; did you mean `", *meant, "`?");
                }
                warn(j, std::move(message));
                continue;
            }
            if (firsts.at(word) != j) {
                warn(j, cat("this `", word, "` is ignored: the first `", word,
                            "` in the block (line ", line_of(firsts.at(word)),
                            ") is the one read"));
            }
        }
    }

    // A nested "<name> = {" group lends its fields to the block; a name that looks like a
    // keyword was probably meant as a block of its own.
    void check_group_name(const KindRule& kind, std::size_t j) {
        const Token name = tokens_[j];
        if (name == kind.keyword) {
            warn(j, cat("a ", kind.keyword, " block inside a ", kind.keyword,
                        " block is not read as one of its own: its keys count for the outer "
                        "block"));
            return;
        }
        if (is_keyword(name)) return;  // an unclosed block of another keyword: reported
        if (const auto meant = closest_keyword(name)) {
            warn(j, cat("`", name, "` is not a block keyword (did you mean `", *meant,
                        "`?): its fields count for the ", kind.keyword, " around it"));
        }
    }

    static std::optional<std::string_view> closest_keyword(std::string_view word) {
        static constexpr std::array<std::string_view, 4> kKeywords = {"camera", "sphere",
                                                                      "plane", "point"};
        return closest_name(word, kKeywords);
    }

    void check_cameras() {
        const FoundBlock* first = nullptr;
        for (const FoundBlock& block : blocks_) {
            if (block.rule->kind != Kind::kCamera) continue;
            if (first == nullptr) {
                first = &block;
                continue;
            }
            warn(block.opener, cat("a second camera block is ignored: only the first (line ",
                                   line_of(first->opener), ") counts"));
        }
    }

    void check_lights() {
        std::map<std::array<std::uint64_t, 7>, const FoundBlock*> seen;
        for (const FoundBlock& block : blocks_) {
            if (block.rule->kind != Kind::kPoint) continue;
            const PointLight& light = check_.scene.lights[block.record];
            const std::array<std::uint64_t, 7> bits = {
                std::bit_cast<std::uint64_t>(light.position.x),
                std::bit_cast<std::uint64_t>(light.position.y),
                std::bit_cast<std::uint64_t>(light.position.z),
                std::bit_cast<std::uint64_t>(light.intensity),
                std::bit_cast<std::uint64_t>(light.color.x),
                std::bit_cast<std::uint64_t>(light.color.y),
                std::bit_cast<std::uint64_t>(light.color.z)};
            const auto [at, inserted] = seen.emplace(bits, &block);
            if (!inserted) {
                warn(block.opener,
                     cat("this light repeats the light of line ", line_of(at->second->opener),
                         ": both shine, so that light is twice as bright"));
            }
        }
    }

    // Text outside every block the reader found: blocks it does not know and fields that
    // belong to no block. Free text is left alone, and so is anything on a line that
    // looks commented out. In the rest of a file after an unclosed block only block
    // openers are looked at: its fields are already explained by that block's warning.
    void check_top_level() {
        const std::size_t n = tokens_.size();
        std::vector<int> found_change(n + 1, 0);
        for (const FoundBlock& block : blocks_) {
            ++found_change[block.opener];
            --found_change[block.end + 1];
        }
        const std::size_t unclosed_from =
            unclosed_.empty() ? n : *std::ranges::min_element(unclosed_);
        int in_found = 0;
        std::size_t skip_to = 0;
        for (std::size_t i = 0; i < n; ++i) {
            in_found += found_change[i];
            if (in_found > 0 || i < skip_to || is_mark(tokens_[i])) continue;
            const Token word = tokens_[i];
            const bool commented = !comment_marker(offset_of(i)).empty();
            if (i + 1 < n && tokens_[i + 1] == "{" && is_keyword(word)) {
                if (!commented) {
                    warn(i, cat("`", word, " {` is not a block: write `", word, " = {`"));
                }
                skip_to = matching_brace(i + 1) + 1;
            } else if (opens_block_at(i) && !is_keyword(word)) {
                if (!commented && !word.starts_with('_')) warn_unknown_block(i);
                skip_to = matching_brace(i + 2) + 1;
            } else if (i < unclosed_from && i + 2 < n && is_separator_mark(tokens_[i + 1]) &&
                       !is_mark(tokens_[i + 2])) {
                if (!commented) {
                    warn(i, cat("`", word, " ", tokens_[i + 1], " ", tokens_[i + 2],
                                "` stands outside any block and is ignored"));
                }
                skip_to = i + 3;
            }
        }
    }

    void warn_unknown_block(std::size_t i) {
        const Token word = tokens_[i];
        if (const auto meant = closest_keyword(word);
            meant && equals_ignoring_case(word, *meant)) {
            warn(i, cat("`", word, "` is not a block keyword: keywords are lower case (`",
                        *meant, "`), so the block is ignored"));
        } else if (meant) {
            warn(i, cat("unknown block `", word, "` is ignored; did you mean `", *meant, "`?"));
        } else {
            warn(i, cat("unknown block `", word,
                        "` is ignored (blocks inside it are still read)"));
        }
    }

    std::string_view text_;
    std::vector<Token> tokens_;
    SceneCheck& check_;
    std::vector<std::size_t> line_starts_;
    std::vector<FoundBlock> blocks_;
    std::vector<std::size_t> unclosed_;
};

}  // namespace

SceneCheck check_scene_text(std::string_view text) {
    SceneCheck check;
    check.scene = scene_from_text(text);
    Checker(text, check).run();
    return check;
}

std::expected<SceneCheck, std::string> check_scene_file(const std::string& path) {
    const std::expected<std::string, std::string> text = read_scene_text(path);
    if (!text) return std::unexpected(text.error());
    return check_scene_text(*text);
}

}  // namespace tavelorn
