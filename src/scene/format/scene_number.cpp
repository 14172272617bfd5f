#include "scene/format/scene_number.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <system_error>

namespace tavelorn {

namespace {

// The pieces of a word that matched the decimal grammar, without the sign.
struct DecimalParts {
    std::string_view integer_digits;
    std::string_view fraction_digits;
    std::string_view exponent_digits;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view take_digits(std::string_view text, std::size_t& pos) {
    const std::size_t start = pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    return text.substr(start, pos - start);
}

std::optional<DecimalParts> match_decimal(std::string_view text) {
    DecimalParts parts;
    std::size_t pos = 0;
    parts.integer_digits = take_digits(text, pos);
    bool has_point = false;
    if (pos < text.size() && text[pos] == '.') {
        has_point = true;
        ++pos;
        parts.fraction_digits = take_digits(text, pos);
    }
    // "5", "5." and ".5" are decimals; "." and "" are not.
    if (parts.integer_digits.empty() && (!has_point || parts.fraction_digits.empty())) {
        return std::nullopt;
    }
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        parts.exponent_digits = take_digits(text, pos);
        if (parts.exponent_digits.empty()) return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;
    return parts;
}

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
    return std::ranges::equal(text, lower, [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
}

std::optional<double> match_special(std::string_view text) {
    if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity")) {
        return std::numeric_limits<double>::infinity();
    }
    if (equals_ignoring_case(text, "nan")) return std::numeric_limits<double>::quiet_NaN();
    return std::nullopt;
}

// Whether a decimal that fell outside the double range did so by being too large (its
// first significant digit at 10^0 or above) rather than too small. The exponent is
// saturated: any value past the cap is far outside the range either way.
bool overflows_upward(const DecimalParts& parts) {
    constexpr std::int64_t kExponentCap = 1'000'000'000'000;
    std::int64_t exponent = 0;
    for (const char c : parts.exponent_digits) {
        exponent = std::min(exponent * 10 + (c - '0'), kExponentCap);
    }
    const std::size_t integer_start = parts.integer_digits.find_first_not_of('0');
    std::int64_t leading_power = 0;
    if (integer_start != std::string_view::npos) {
        leading_power =
            static_cast<std::int64_t>(parts.integer_digits.size() - integer_start) - 1;
    } else {
        // Only zeros before the point; a value out of range has a non-zero fraction digit.
        const std::size_t zeros = parts.fraction_digits.find_first_not_of('0');
        if (zeros == std::string_view::npos) return false;
        leading_power = -static_cast<std::int64_t>(zeros) - 1;
    }
    return leading_power + exponent >= 0;
}

std::optional<double> convert_decimal(std::string_view text) {
    const std::optional<DecimalParts> parts = match_decimal(text);
    if (!parts) return std::nullopt;
    double value = 0.0;
    const char* const end = text.data() + text.size();
    const auto [ptr, error] =
        std::from_chars(text.data(), end, value, std::chars_format::general);
    if (error == std::errc::result_out_of_range) {
        // The conversion leaves value untouched here; the rounded result is known anyway.
        return overflows_upward(*parts) ? std::numeric_limits<double>::infinity() : 0.0;
    }
    if (error != std::errc{} || ptr != end) return std::nullopt;
    return value;
}

}  // namespace

std::optional<double> parse_number(std::string_view word) {
    bool negative = false;
    std::string_view unsigned_part = word;
    if (!unsigned_part.empty() &&
        (unsigned_part.front() == '+' || unsigned_part.front() == '-')) {
        negative = unsigned_part.front() == '-';
        unsigned_part.remove_prefix(1);
    }
    std::optional<double> magnitude = match_special(unsigned_part);
    if (!magnitude) magnitude = convert_decimal(unsigned_part);
    if (!magnitude) return std::nullopt;
    return negative ? -*magnitude : *magnitude;
}

}  // namespace tavelorn
