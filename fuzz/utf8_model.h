#pragma once

#include <string_view>

namespace tavelorn::fuzz {

// A plain decoder kept independent of the production validator: it decodes every
// sequence to its code point and only then asks whether that code point is allowed.
bool decodes_as_utf8(std::string_view bytes);

}  // namespace tavelorn::fuzz
