#pragma once

#include <string_view>

namespace tavelorn {

// Strict UTF-8: rejects overlong forms, surrogates (U+D800..U+DFFF), code points
// above U+10FFFF, stray continuation bytes and truncated sequences.
bool is_valid_utf8(std::string_view bytes);

}  // namespace tavelorn
