#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavelorn {

// An optional "+", then one or more ASCII digits, nothing else, at most 2^64 - 1.
// Anything else is not a count; that is never an error.
std::optional<std::uint64_t> parse_count(std::string_view text);

}  // namespace tavelorn
