#include "oracle/scene_tokenizer.h"

#include <cstddef>

#include "scene/format/scene_format.h"

namespace tavelorn {

namespace {

using scene_format::CharClass;

// Calls emit with every token of the text in order. A word is one contiguous run of the
// text: an optional sign, then word characters. A sign right after a word ends that word
// and is dropped, so it can never join the next word either.
template <typename Emit>
void for_each_token(std::string_view text, Emit emit) {
    const auto class_at = [&text](std::size_t i) { return scene_format::class_of(text[i]); };
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        switch (class_at(i)) {
            case CharClass::kWordChar:
            case CharClass::kSign: {
                const std::size_t start = i;
                ++i;
                while (i < n && class_at(i) == CharClass::kWordChar) ++i;
                emit(text.substr(start, i - start));
                if (i < n && class_at(i) == CharClass::kSign) ++i;
                break;
            }
            case CharClass::kMark:
                emit(text.substr(i, 1));
                ++i;
                break;
            case CharClass::kSpace:
            case CharClass::kNewline:
            case CharClass::kPunct:
            case CharClass::kHigh:
                ++i;
                break;
        }
    }
}

}  // namespace

std::vector<Token> tokenize_scene(std::string_view text) {
    // Counting first lets the list be allocated once: for a large generated scene the
    // list is several times the size of the text, and regrowing it dominated the time.
    std::size_t count = 0;
    for_each_token(text, [&count](Token) { ++count; });
    std::vector<Token> tokens;
    tokens.reserve(count);
    for_each_token(text, [&tokens](Token token) { tokens.push_back(token); });
    return tokens;
}

}  // namespace tavelorn
