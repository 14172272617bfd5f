#pragma once

#include <optional>
#include <string_view>

namespace tavelorn {

// parse_number, bit for bit, with a short cut for the plain decimals that fill generated
// scenes: an optional sign, at most 19 digits around an optional point, no exponent, an
// integer part below 2^53 once the point is removed and at most 22 digits after it. Such
// a value is an exact integer divided by an exact power of ten, so one IEEE division
// rounds it correctly. Every other word goes to parse_number.
std::optional<double> quick_number(std::string_view word);

}  // namespace tavelorn
