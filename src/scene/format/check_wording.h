#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavelorn {

// How the checker words its warnings: numbers as a person writes them, and the names a
// user probably meant.

inline void append_part(std::string& text, std::string_view part) { text += part; }
inline void append_part(std::string& text, std::size_t part) { text += std::to_string(part); }

// The pieces one after another; counts as decimal digits.
template <typename... Parts>
std::string cat(const Parts&... parts) {
    std::string text;
    (append_part(text, parts), ...);
    return text;
}

// The shortest text that reads back as the value; "nan", "inf" and "-inf" for the others.
std::string show_number(double value);

// The value in plain decimal notation (no exponent), shortest that reads back.
std::string show_fixed(double value);

// A value as a warning quotes it: whole when short, else its start and its length, so a
// megabyte-long number does not fill the terminal.
std::string short_quote(std::string_view value);

bool equals_ignoring_case(std::string_view a, std::string_view b);

// The name the user probably meant (same letters in another case, or one or two letters
// off), or nothing when none is close.
std::optional<std::string_view> closest_name(std::string_view word,
                                             std::span<const std::string_view> names);

// The block keyword a word probably means ("light" for "point", "Sphere" for "sphere").
std::optional<std::string_view> meant_keyword(std::string_view word);

// Advice for a key that people write for a field under another name (fov, colour,
// position, lookAt), given the value written after it; empty when the word is no such key.
std::string synonym_advice(std::string_view word, std::string_view value);

}  // namespace tavelorn
