#pragma once

#include <string>
#include <string_view>

namespace tavelorn {

// The text as a JSON string literal, quotes included. The text must be UTF-8; quote,
// backslash and control characters are escaped, everything else is kept as is.
std::string json_string(std::string_view text);

}  // namespace tavelorn
