#include "utf8_model.h"

#include <cstddef>
#include <cstdint>

namespace tavelorn::fuzz {

namespace {

// Length of the sequence a lead byte announces, 0 for a byte that cannot lead.
std::size_t sequence_length(unsigned char lead) {
    if ((lead & 0x80) == 0x00) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 0;
}

// The smallest code point that needs a sequence of this length; below it is overlong.
constexpr std::uint32_t kSmallestForLength[] = {0, 0, 0x80, 0x800, 0x10000};
constexpr std::uint32_t kLargestCodePoint = 0x10FFFF;
constexpr std::uint32_t kFirstSurrogate = 0xD800;
constexpr std::uint32_t kLastSurrogate = 0xDFFF;

}  // namespace

bool decodes_as_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const std::size_t length = sequence_length(lead);
        if (length == 0 || i + length > bytes.size()) return false;
        // The lead keeps 7, 5, 4 or 3 payload bits; each continuation adds 6.
        std::uint32_t code_point = lead & (0xFFu >> (length == 1 ? 1 : length + 1));
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code_point = (code_point << 6) | (next & 0x3Fu);
        }
        if (code_point < kSmallestForLength[length]) return false;
        if (code_point > kLargestCodePoint) return false;
        if (code_point >= kFirstSurrogate && code_point <= kLastSurrogate) return false;
        i += length;
    }
    return true;
}

}  // namespace tavelorn::fuzz
