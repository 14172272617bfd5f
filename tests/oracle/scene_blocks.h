#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "oracle/scene_tokenizer.h"

namespace tavelorn {

// The tokens strictly between a block's "{" and its matching "}", nested braces and
// nested blocks included. It views the token list, which must outlive it.
using BlockBody = std::span<const Token>;

// The bodies of every "<keyword> : {" or "<keyword> = {" block, in the order the blocks
// start. A block nested in one of the same keyword is not found on its own, and an
// unclosed block ends the search.
std::vector<BlockBody> collect_blocks(std::span<const Token> tokens, std::string_view keyword);

// The number after the first "<key> =" in the body, searched from the start. Nothing
// when no such field exists or when that first value is not a number.
std::optional<double> lookup_number(BlockBody body, std::string_view key);

}  // namespace tavelorn
