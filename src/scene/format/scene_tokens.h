#pragma once

#include <cstdint>
#include <string_view>

#include "scene/format/scene_format.h"

namespace tavelorn::scene_tokens {

// Token kinds as the reader sorts tokens: one value per mark that matters, per block
// keyword and per key.
constexpr std::uint8_t kOtherToken = 0;  // any other word, and ";"
constexpr std::uint8_t kEquals = 1;
constexpr std::uint8_t kColon = 2;
constexpr std::uint8_t kOpenBrace = 3;
constexpr std::uint8_t kCloseBrace = 4;
constexpr std::uint8_t kKeywordBase = 5;
constexpr std::uint8_t kKeyBase = kKeywordBase + std::uint8_t{scene_format::kKeywordCount};

constexpr bool is_keyword_token(std::uint8_t kind) {
    return kind >= kKeywordBase && kind < kKeyBase;
}
constexpr bool is_key_token(std::uint8_t kind) { return kind >= kKeyBase; }

constexpr std::uint8_t mark_kind(char c) {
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

// Inlined into the scan loops: called for every word.
[[gnu::always_inline]] inline std::uint8_t word_kind(std::string_view w) {
    return scene_format::word_code(w, kKeywordBase);
}

}  // namespace tavelorn::scene_tokens
