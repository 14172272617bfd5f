#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tavelorn {

// Every image here stores one byte per sample.
inline constexpr std::uint64_t kPpmMaxval = 255;

// The header of a binary (P6) PPM image, "P6\n<width> <height>\n255\n", in the pieces the
// renderer writes one request each: "P6\n", the width digits, " ", the height digits and
// "\n255\n".
std::array<std::string, 5> ppm_header_pieces(std::uint64_t width, std::uint64_t height);

// The same header in one text.
std::string ppm_header_text(std::uint64_t width, std::uint64_t height);

}  // namespace tavelorn
