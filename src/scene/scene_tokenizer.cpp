#include "scene/scene_tokenizer.h"

#include <array>
#include <cstddef>

namespace tavelorn {

namespace {

enum class CharClass : unsigned char { kSeparator, kWordChar, kSign, kMark };

constexpr std::array<CharClass, 256> make_char_classes() {
    std::array<CharClass, 256> classes{};
    for (char c = 'a'; c <= 'z'; ++c)
        classes[static_cast<unsigned char>(c)] = CharClass::kWordChar;
    for (char c = 'A'; c <= 'Z'; ++c)
        classes[static_cast<unsigned char>(c)] = CharClass::kWordChar;
    for (char c = '0'; c <= '9'; ++c)
        classes[static_cast<unsigned char>(c)] = CharClass::kWordChar;
    classes['.'] = CharClass::kWordChar;
    classes['_'] = CharClass::kWordChar;
    classes['+'] = CharClass::kSign;
    classes['-'] = CharClass::kSign;
    for (char c : {'{', '}', '=', ':', ';'}) {
        classes[static_cast<unsigned char>(c)] = CharClass::kMark;
    }
    return classes;
}

// Every byte of a non-ASCII character is 0x80 or above and classed as a separator, so
// walking bytes treats each such character exactly as one separator.
constexpr std::array<CharClass, 256> kCharClasses = make_char_classes();

// Calls emit with every token of the text in order. A word is one contiguous run of the
// text: an optional sign, then word characters. A sign right after a word ends that word
// and is dropped, so it can never join the next word either.
template <typename Emit>
void for_each_token(std::string_view text, Emit emit) {
    const auto class_at = [&text](std::size_t i) {
        return kCharClasses[static_cast<unsigned char>(text[i])];
    };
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
            case CharClass::kSeparator:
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
