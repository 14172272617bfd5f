/*
 * Writes the size in decimal as five header pieces; the one-text form joins those same pieces in
 * order, so the split and the joined header hold the same bytes.
 */
#include "image/ppm_header_text.h"

#include <utility>

namespace tavelorn {

std::array<std::string, 5> ppm_header_pieces(std::uint64_t width, std::uint64_t height) {
    std::string maxval_line = "\n";
    maxval_line += std::to_string(kPpmMaxval);
    maxval_line += '\n';
    return {"P6\n", std::to_string(width), " ", std::to_string(height), std::move(maxval_line)};
}

std::string ppm_header_text(std::uint64_t width, std::uint64_t height) {
    std::string text;
    for (const std::string& piece : ppm_header_pieces(width, height)) text += piece;
    return text;
}

}  // namespace tavelorn
