#pragma once

#include <string_view>
#include <vector>

namespace tavelorn {

// A word (ASCII letters, digits, "." and "_", optionally led by one "+" or "-") or a
// one-character mark ("{", "}", "=", ":" or ";"). Tokens view the scene text, which must
// outlive them.
using Token = std::string_view;

// Every token of the text in order. Any other character, non-ASCII ones included, only
// separates words; a sign inside a word ends the word and is itself dropped.
std::vector<Token> tokenize_scene(std::string_view text);

}  // namespace tavelorn
