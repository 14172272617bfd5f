#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace tavelorn {

// Why a scene text that is not strict UTF-8 is refused.
inline constexpr std::string_view kInvalidUtf8Message = "stream did not contain valid UTF-8";

// What a first byte 0xFF or 0xFE means: the byte-order mark of UTF-16.
std::string utf16_text(unsigned char first_byte);

// kInvalidUtf8Message with the first bad byte and where it stands, when that is known.
std::string invalid_utf8_text(const std::optional<Utf8Position>& bad);

}  // namespace tavelorn
