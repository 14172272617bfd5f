#pragma once

#include <optional>
#include <string_view>

namespace tavelorn {

// A word is a number only when it matches in full: an optional "+" or "-", then "inf",
// "infinity" or "nan" in any case, or a decimal (digits with an optional fraction, or a
// fraction alone) with an optional unsigned exponent. Decimals convert correctly rounded
// and locale-independently; beyond the double range they become an infinity of the same
// sign, below it zero.
std::optional<double> parse_number(std::string_view word);

}  // namespace tavelorn
