#include "scene/reader/utf8_message.h"

#include <array>

#include "scene/format/check_wording.h"

namespace tavelorn {

std::string utf16_text(unsigned char first_byte) {
    return cat("the file is UTF-16 (it starts with the byte-order mark ",
               first_byte == 0xFF ? "0xFF 0xFE" : "0xFE 0xFF",
               ", as Windows Notepad saves \"Unicode\"); save it as UTF-8");
}

std::string invalid_utf8_text(const std::optional<Utf8Position>& bad) {
    if (!bad) return std::string(kInvalidUtf8Message);
    if (bad->offset == 0 && (bad->byte == 0xFF || bad->byte == 0xFE)) {
        return cat(kInvalidUtf8Message, ": ", utf16_text(bad->byte));
    }
    constexpr std::string_view kDigits = "0123456789ABCDEF";
    const std::array<char, 2> hex = {kDigits[bad->byte >> 4], kDigits[bad->byte & 0x0F]};
    return cat(kInvalidUtf8Message, ": the first bad byte, 0x", std::string_view(hex.data(), 2),
               ", is at line ", bad->line, ", column ", bad->column, " (byte offset ",
               bad->offset, ")");
}

}  // namespace tavelorn
