/*
 * Parses the two texts that describe an animation's frames: a scene pattern such as
 * "shot%04d.scene" and a range such as "1-240". parse_frame_pattern splits the pattern into
 * prefix, digit count and suffix, and frame_file_name puts these together again around a number.
 * Failures carry a message that quotes the text given.
 */
#include "tiles/plan/frame_pattern.h"

#include "base/parse_count.h"

namespace tavelorn {

namespace {

constexpr std::string_view kPatternHint = "; write the frame number as %0Nd, such as %04d";

std::unexpected<std::string> bad_pattern(std::string_view text, std::string_view why) {
    return std::unexpected("the scene pattern '" + std::string(text) + "' " + std::string(why) +
                           std::string(kPatternHint));
}

std::optional<std::uint64_t> frame_number(std::string_view text) {
    // Only a text starting with a digit reaches parse_count, so a sign or space in front is
    // refused here.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    return parse_count(text);
}

}  // namespace

bool looks_like_frame_pattern(std::string_view text) {
    return text.find('%') != std::string_view::npos;
}

std::expected<FramePattern, std::string> parse_frame_pattern(std::string_view text) {
    FramePattern pattern;
    bool found = false;
    // Literal text goes to the prefix until the frame number is found, and to the suffix after
    // that.
    std::string* part = &pattern.prefix;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            *part += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '%') {
            *part += '%';
            ++i;
            continue;
        }
        // "%0Nd": a zero, one digit from 1 to 9, then "d".
        const std::string_view rest = text.substr(i);
        const bool padded = rest.size() >= 4 && rest[1] == '0' && rest[2] >= '1' &&
                            rest[2] <= '9' && rest[3] == 'd';
        if (!padded) {
            // Cuts the message's quote at the first conversion letter, so "a%5d.x" is reported
            // with '%5d'. The search starts after the percent sign.
            const std::size_t end = rest.find_first_of("diouxXeEfFgGaAcspn", 1);
            const std::string_view conversion =
                end == std::string_view::npos ? rest : rest.substr(0, end + 1);
            return bad_pattern(text, "has '" + std::string(conversion) +
                                         "', which is not a zero-padded frame number");
        }
        if (found) return bad_pattern(text, "has more than one frame number");
        found = true;
        pattern.digits = static_cast<std::uint64_t>(rest[2] - '0');
        part = &pattern.suffix;
        // Together with the loop's own step this passes the four characters of "%04d".
        i += 3;
    }
    if (!found) return bad_pattern(text, "has no frame number");
    return pattern;
}

std::string zero_padded(std::uint64_t number, std::uint64_t digits) {
    std::string text = std::to_string(number);
    // digits is a minimum: 7 with 4 digits gives "0007", 12345 stays whole. The test also keeps
    // the unsigned subtraction from wrapping.
    if (text.size() < digits) text.insert(0, digits - text.size(), '0');
    return text;
}

std::uint64_t decimal_digits(std::uint64_t number) { return std::to_string(number).size(); }

std::string frame_file_name(const FramePattern& pattern, std::uint64_t number) {
    return pattern.prefix + zero_padded(number, pattern.digits) + pattern.suffix;
}

std::expected<FrameRange, std::string> parse_frame_range(std::string_view text) {
    const auto bad = [&](std::string_view why) {
        return std::unexpected(
            "--frames wants FIRST-LAST such as 1-240, or one frame number, "
            "not '" +
            std::string(text) + "'" + std::string(why));
    };
    const std::size_t dash = text.find('-');
    const auto first = frame_number(text.substr(0, dash));
    const auto last =
        dash == std::string_view::npos ? first : frame_number(text.substr(dash + 1));
    if (!first || !last) return bad("");
    if (*first > *last) return bad(": the first frame comes after the last");
    // The difference is one less than the number of frames, hence >=. Adding one instead would
    // overflow for the full 64-bit range, and the test before this keeps the subtraction from
    // wrapping.
    if (*last - *first >= kMaxFrames) {
        return bad(": more than " + std::to_string(kMaxFrames) + " frames");
    }
    return FrameRange{*first, *last};
}

}  // namespace tavelorn
