#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "geometry/vec3.h"

namespace tavelorn::scene_format {

// The scene text: blocks "<keyword> = { ... }" (or ":"), whose bodies hold fields
// "<key> = <number>". This header is the one description of its words, the keys each
// block reads, their defaults and the ranges values are corrected into; the reader, the
// checker and the plain reader of the tests all take them from here.

// ---- characters ---------------------------------------------------------------------

enum class CharClass : unsigned char {
    // Separators: every class before kWordChar.
    kSpace,    // separates words and means nothing more
    kNewline,  // a separator that starts a line
    kPunct,    // "#", "/", "*" and ",": separators a person may mean something by
    kHigh,     // a byte of a non-ASCII character, which separates words too
    // Word characters and signs make words: an optional sign, then word characters. A
    // sign right after a word ends it and is dropped.
    kWordChar,
    kSign,
    kMark,  // "{", "}", "=", ":" and ";", each a token of its own
};

constexpr std::array<CharClass, 256> make_char_classes() {
    std::array<CharClass, 256> classes{};
    for (int c = 'a'; c <= 'z'; ++c) classes[c] = CharClass::kWordChar;
    for (int c = 'A'; c <= 'Z'; ++c) classes[c] = CharClass::kWordChar;
    for (int c = '0'; c <= '9'; ++c) classes[c] = CharClass::kWordChar;
    classes['.'] = CharClass::kWordChar;
    classes['_'] = CharClass::kWordChar;
    classes['+'] = CharClass::kSign;
    classes['-'] = CharClass::kSign;
    for (const char c : {'{', '}', '=', ':', ';'}) {
        classes[static_cast<unsigned char>(c)] = CharClass::kMark;
    }
    for (const char c : {'#', '/', '*', ','}) {
        classes[static_cast<unsigned char>(c)] = CharClass::kPunct;
    }
    classes['\n'] = CharClass::kNewline;
    // Every byte of a non-ASCII character is 0x80 or above, so walking bytes treats each
    // such character as separators.
    for (int c = 0x80; c < 0x100; ++c) classes[c] = CharClass::kHigh;
    return classes;
}

inline constexpr std::array<CharClass, 256> kCharClasses = make_char_classes();

inline CharClass class_of(char c) { return kCharClasses[static_cast<unsigned char>(c)]; }

constexpr bool is_separator(CharClass k) { return k < CharClass::kWordChar; }

inline bool is_word_or_sign(char c) {
    const CharClass k = class_of(c);
    return k == CharClass::kWordChar || k == CharClass::kSign;
}

// ---- words ----------------------------------------------------------------------------

enum Keyword : std::uint8_t { kCamera, kSphere, kPlane, kPoint, kKeywordCount };

inline constexpr std::array<std::string_view, kKeywordCount> kKeywordNames = {
    "camera", "sphere", "plane", "point"};

// The keys any block reads.
enum Key : std::uint8_t {
    kX,
    kY,
    kZ,
    kRadius,
    kRed,
    kGreen,
    kBlue,
    kReflection,
    kReflectivity,
    kSpecular,
    kShininess,
    kNormalX,
    kNormalY,
    kNormalZ,
    kIntensity,
    kWidth,
    kHeight,
    kFieldOfView,
    kKeyCount
};

inline constexpr std::array<std::string_view, kKeyCount> kKeyNames = {
    "x",         "y",        "z",          "radius",       "r",
    "g",         "b",        "reflection", "reflectivity", "specular",
    "shininess", "normal_x", "normal_y",   "normal_z",     "intensity",
    "width",     "height",   "fieldOfView"};

// What a non-empty word is, as a code counted from first: first + its Keyword for a
// keyword, first + kKeywordCount + its Key for a key, 0 for any other word. Matched
// exactly, by length first; called for every word of a scene, so the caller picks the
// numbering it works in.
// A word of a name's length against that name: a comparison of constant length with
// constant bytes, which compiles to a few loads.
constexpr bool same_as(std::string_view w, std::string_view name) {
    return std::char_traits<char>::compare(w.data(), name.data(), name.size()) == 0;
}

[[gnu::always_inline]] constexpr std::uint8_t word_code(std::string_view w,
                                                        std::uint8_t first) {
    // Every key and keyword starts with a lower-case letter; numbers never do.
    if (w[0] < 'a' || w[0] > 'z') return 0;
    // Each case compares only names of its length (every_name_found below holds it to that).
    const int keyword = first;
    const int key = first + kKeywordCount;
    switch (w.size()) {
        case 1:
            switch (w[0]) {
                case 'x':
                    return key + kX;
                case 'y':
                    return key + kY;
                case 'z':
                    return key + kZ;
                case 'r':
                    return key + kRed;
                case 'g':
                    return key + kGreen;
                case 'b':
                    return key + kBlue;
                default:
                    return 0;
            }
        case 5:
            if (same_as(w, kKeyNames[kWidth])) return key + kWidth;
            if (same_as(w, kKeywordNames[kPlane])) return keyword + kPlane;
            if (same_as(w, kKeywordNames[kPoint])) return keyword + kPoint;
            return 0;
        case 6:
            if (same_as(w, kKeywordNames[kSphere])) return keyword + kSphere;
            if (same_as(w, kKeyNames[kRadius])) return key + kRadius;
            if (same_as(w, kKeyNames[kHeight])) return key + kHeight;
            if (same_as(w, kKeywordNames[kCamera])) return keyword + kCamera;
            return 0;
        case 8:
            if (same_as(w, kKeyNames[kSpecular])) return key + kSpecular;
            if (same_as(w, kKeyNames[kNormalX])) return key + kNormalX;
            if (same_as(w, kKeyNames[kNormalY])) return key + kNormalY;
            if (same_as(w, kKeyNames[kNormalZ])) return key + kNormalZ;
            return 0;
        case 9:
            if (same_as(w, kKeyNames[kShininess])) return key + kShininess;
            if (same_as(w, kKeyNames[kIntensity])) return key + kIntensity;
            return 0;
        case 10:
            return same_as(w, kKeyNames[kReflection]) ? key + kReflection : 0;
        case 11:
            return same_as(w, kKeyNames[kFieldOfView]) ? key + kFieldOfView : 0;
        case 12:
            return same_as(w, kKeyNames[kReflectivity]) ? key + kReflectivity : 0;
        default:
            return 0;
    }
}

// The lookup above routes by length and first letter: every name must come back as itself.
constexpr bool every_name_found() {
    for (int k = 0; k < kKeywordCount; ++k) {
        if (word_code(kKeywordNames[k], 1) != 1 + k) return false;
    }
    for (int k = 0; k < kKeyCount; ++k) {
        if (word_code(kKeyNames[k], 1) != 1 + kKeywordCount + k) return false;
    }
    return true;
}
static_assert(every_name_found());

// ---- the keys each block reads ----------------------------------------------------------

// In the order the checker reports them; a field of any other key changes nothing.
inline constexpr Key kCameraKeys[] = {kWidth, kHeight, kFieldOfView, kX, kY, kZ};
inline constexpr Key kSphereKeys[] = {kX,        kY,    kZ,          kRadius,       kRed,
                                      kGreen,    kBlue, kReflection, kReflectivity, kSpecular,
                                      kShininess};
inline constexpr Key kPlaneKeys[] = {
    kX,     kY,    kZ,          kNormalX,      kNormalY,  kNormalZ,  kRed,
    kGreen, kBlue, kReflection, kReflectivity, kSpecular, kShininess};
inline constexpr Key kPointKeys[] = {kX, kY, kZ, kIntensity, kRed, kGreen, kBlue};

constexpr std::span<const Key> keys_of(Keyword keyword) {
    switch (keyword) {
        case kCamera:
            return kCameraKeys;
        case kSphere:
            return kSphereKeys;
        case kPlane:
            return kPlaneKeys;
        case kPoint:
            return kPointKeys;
        case kKeywordCount:
            break;
    }
    return {};
}

constexpr std::uint32_t key_bit(int key) { return std::uint32_t{1} << key; }

// A bit per key the block reads.
constexpr std::uint32_t key_mask(Keyword keyword) {
    std::uint32_t mask = 0;
    for (const Key k : keys_of(keyword)) mask |= key_bit(k);
    return mask;
}

// ---- defaults and ranges ----------------------------------------------------------------

// Colours are written on the 0 to 255 scale and stored divided by it.
inline constexpr double kColorScale = 255.0;
inline constexpr double kDefaultMaterialChannel = 200.0;
inline constexpr double kDefaultLightChannel = 255.0;
inline constexpr double kSphereReflectivity = 0.32;
inline constexpr double kPlaneReflectivity = 0.12;
inline constexpr double kDefaultSpecular = 0.65;
inline constexpr double kDefaultShininess = 72.0;
inline constexpr double kDefaultRadius = 1.0;
inline constexpr Vec3 kDefaultNormal{0.0, 0.0, 1.0};
inline constexpr Vec3 kDefaultLightPosition{4.0, 0.0, 5.0};
inline constexpr double kDefaultIntensity = 450.0;
inline constexpr double kDefaultWidth = 320.0;
inline constexpr double kDefaultHeight = 200.0;
inline constexpr double kDefaultFieldOfView = 55.0;

// 2^64: the first double that no longer fits in an unsigned 64-bit integer.
inline constexpr double kPixelCountLimit = 18446744073709551616.0;

// The range the reader corrects a file value into, as warnings word it; none for keys it
// never corrects. A pixel count is also truncated to a whole number.
struct KeyRange {
    double low = -INFINITY;
    double high = INFINITY;
    bool pixels = false;
    std::string_view text;
};

inline constexpr KeyRange kPixelRange = {1.0, kPixelCountLimit, true,
                                         "a whole number of pixels, at least 1"};
inline constexpr KeyRange kFieldOfViewRange = {1.0, 179.0, false, "1 to 179 degrees"};
inline constexpr KeyRange kRadiusRange = {0.0001, INFINITY, false, "at least 0.0001"};
inline constexpr KeyRange kReflectivityRange = {0.0, 0.95, false, "0 to 0.95"};
inline constexpr KeyRange kSpecularRange = {0.0, 2.0, false, "0 to 2"};
inline constexpr KeyRange kShininessRange = {1.0, 512.0, false, "1 to 512"};
inline constexpr KeyRange kIntensityRange = {0.0, INFINITY, false, "at least 0"};
// The scale colours are written on, which warnings name; the reader divides by its top and
// corrects no colour into it.
inline constexpr KeyRange kColorRange = {0.0, kColorScale, false, "0 to 255"};

constexpr KeyRange range_of(int key) {
    switch (key) {
        case kWidth:
        case kHeight:
            return kPixelRange;
        case kFieldOfView:
            return kFieldOfViewRange;
        case kRadius:
            return kRadiusRange;
        case kReflection:
        case kReflectivity:
            return kReflectivityRange;
        case kSpecular:
            return kSpecularRange;
        case kShininess:
            return kShininessRange;
        case kIntensity:
            return kIntensityRange;
        default:
            return {};
    }
}

}  // namespace tavelorn::scene_format
