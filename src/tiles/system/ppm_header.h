#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tavelorn {

// Longer headers only come from comment padding, which the renderer never writes.
inline constexpr std::size_t kMaxPpmHeaderBytes = 4096;

struct PpmHeader {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t maxval = 0;
    std::size_t size = 0;  // bytes before the first pixel

    friend bool operator==(const PpmHeader&, const PpmHeader&) = default;
};

// A binary PPM header at the start of bytes (at most kMaxPpmHeaderBytes are looked at):
// "P6", then width, height and maxval in decimal, separated by white space (blank, tab,
// CR, LF, VT, FF) in which '#' comments run to the end of their line, and exactly one
// white-space character after maxval. Only the syntax is checked here, not the values.
std::expected<PpmHeader, std::string> parse_ppm_header(std::string_view bytes);

}  // namespace tavelorn
