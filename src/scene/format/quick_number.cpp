#include "scene/format/quick_number.h"

#include <cstddef>
#include <cstdint>

#include "scene/format/scene_number.h"

namespace tavelorn {

namespace {

// Every power of ten up to 10^22 is exact in a double.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr std::size_t kMaxDigits = 19;  // every 19-digit number fits in 64 bits
constexpr std::uint64_t kMaxExactInteger = std::uint64_t{1} << 53;
constexpr std::size_t kNoPoint = ~std::size_t{0};

}  // namespace

std::optional<double> quick_number(std::string_view word) {
    const std::size_t n = word.size();
    const std::size_t sign = (n > 0 && (word[0] == '-' || word[0] == '+')) ? 1 : 0;
    // Longer words have too many digits for the short cut (a point and 19 digits at most).
    if (n - sign > kMaxDigits + 1) return parse_number(word);
    std::uint64_t mantissa = 0;
    std::size_t point = kNoPoint;
    for (std::size_t i = sign; i < n; ++i) {
        const unsigned digit = static_cast<unsigned char>(word[i]) - unsigned{'0'};
        if (digit < 10) {
            mantissa = mantissa * 10 + digit;
        } else if (word[i] == '.' && point == kNoPoint) {
            point = i;
        } else {
            return parse_number(word);
        }
    }
    const std::size_t digits = n - sign - (point == kNoPoint ? 0 : 1);
    if (digits == 0 || digits > kMaxDigits || mantissa > kMaxExactInteger) {
        return parse_number(word);
    }
    const std::size_t fraction_digits = point == kNoPoint ? 0 : n - 1 - point;
    const double magnitude = static_cast<double>(mantissa) / kExactPowersOfTen[fraction_digits];
    return sign == 1 && word[0] == '-' ? -magnitude : magnitude;
}

}  // namespace tavelorn
