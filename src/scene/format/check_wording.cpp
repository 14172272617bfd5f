#include "scene/format/check_wording.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include "base/edit_distance.h"
#include "scene/format/scene_format.h"

namespace tavelorn {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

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

bool one_of(std::string_view word, std::initializer_list<std::string_view> names) {
    return std::ranges::any_of(
        names, [word](std::string_view n) { return equals_ignoring_case(word, n); });
}

}  // namespace

std::string show_number(double value) { return number_text(value, std::chars_format::general); }

std::string short_quote(std::string_view value) {
    constexpr std::size_t kLongestQuoted = 40;
    constexpr std::size_t kQuotedStart = 24;
    if (value.size() <= kLongestQuoted) return std::string(value);
    std::size_t cut = kQuotedStart;
    // Not inside a UTF-8 character.
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
    return cat(value.substr(0, cut), "... (", value.size(), " bytes)");
}

std::string show_fixed(double value) { return number_text(value, std::chars_format::fixed); }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

std::optional<std::string_view> closest_name(std::string_view word,
                                             std::span<const std::string_view> names) {
    for (const std::string_view name : names) {
        if (equals_ignoring_case(word, name)) return name;
    }
    // Long words are never a letter or two away from the short names.
    if (word.size() < 2 || word.size() > 16) return std::nullopt;
    const std::size_t allowed = word.size() >= 5 ? 2 : 1;
    for (const std::string_view name : names) {
        if (edit_distance(word, name) <= allowed) return name;
    }
    return std::nullopt;
}

std::optional<std::string_view> meant_keyword(std::string_view word) {
    using namespace scene_format;
    if (one_of(word, {"light", "lights", "lamp", "point_light", "pointlight", "pointLight",
                      "pointLights", "point_lights"})) {
        return kKeywordNames[kPoint];
    }
    if (one_of(word, {"ball", "spheres"})) return kKeywordNames[kSphere];
    if (one_of(word, {"floor", "ground", "planes"})) return kKeywordNames[kPlane];
    if (one_of(word, {"cam", "view", "eye"})) return kKeywordNames[kCamera];
    return closest_name(word, kKeywordNames);
}

std::string synonym_advice(std::string_view word, std::string_view value) {
    const std::string shown = value.empty() ? std::string("60") : std::string(value);
    if (one_of(word, {"fov", "field_of_view", "fieldofview", "angle"})) {
        return cat("did you mean `fieldOfView = ", shown,
                   "`? (the vertical field of view, in degrees)");
    }
    if (one_of(word, {"color", "colour", "rgb", "colors", "colours"})) {
        return cat("a colour is written as three keys, `r`, `g` and `b`, each from ",
                   scene_format::kColorRange.text, ", as in `r = 255 g = 128 b = 0`");
    }
    if (one_of(word, {"position", "pos", "center", "centre", "location", "origin"})) {
        return "a position is written as three keys, `x`, `y` and `z`, as in "
               "`x = 1 y = 2 z = 3`";
    }
    if (one_of(word, {"lookAt", "look_at", "target", "direction", "rotation"})) {
        return "the camera cannot be aimed: it always looks along +x (with +z up), so place "
               "the scene in front of it instead";
    }
    if (one_of(word, {"brightness", "power", "strength"})) {
        const std::string meant =
            value.empty() ? show_number(scene_format::kDefaultIntensity) : shown;
        return cat("did you mean `intensity = ", meant, "`?");
    }
    return {};
}

}  // namespace tavelorn
