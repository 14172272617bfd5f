#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tavelorn {

// Frames above this many pixels are checked for an extra zero.
inline constexpr std::uint64_t kExtraZeroPixels = 50'000'000;

// For a frame whose width and height both end in 0, whose tenth is a common frame size and
// which is above kExtraZeroPixels: the warning that names the size meant and the image
// file's size; nothing otherwise.
std::optional<std::string> extra_zero_warning(std::uint64_t width, std::uint64_t height);

}  // namespace tavelorn
