/*
 * Scans the text for characters outside a fixed plain set and copies it bare or in single quotes.
 */
#include "tiles/system/shell_quote.h"

namespace tavelorn {

namespace {

bool is_plain(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("_@%+,.:/-").find(c) != std::string_view::npos;
}

}  // namespace

std::string shell_quote(std::string_view text) {
    bool plain = !text.empty();
    for (const char c : text) plain = plain && is_plain(c);
    if (plain) return std::string(text);
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

}  // namespace tavelorn
