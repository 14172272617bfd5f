#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tavelorn {

// More frames than this in one plan is a typing mistake in --frames.
inline constexpr std::uint64_t kMaxFrames = 100'000;

// A file name with one frame number in it, written as printf's "%0Nd" (N from 1 to 9:
// the number zero padded to at least N digits); "%%" is a literal "%".
struct FramePattern {
    std::string prefix;
    std::string suffix;
    std::uint64_t digits = 1;

    friend bool operator==(const FramePattern&, const FramePattern&) = default;
};

// Refuses anything but exactly one "%0Nd", saying what was found: "%d", "%4d", "%s", a
// second number, a lone "%".
std::expected<FramePattern, std::string> parse_frame_pattern(std::string_view text);

// Whether the text holds a "%" at all, and so is meant as a pattern.
bool looks_like_frame_pattern(std::string_view text);

// The name of frame number: "shot.%04d.cfg" and 7 give "shot.0007.cfg".
std::string frame_file_name(const FramePattern& pattern, std::uint64_t number);

// The number zero padded to at least digits digits.
std::string zero_padded(std::uint64_t number, std::uint64_t digits);

// The count of decimal digits of number (1 for 0).
std::uint64_t decimal_digits(std::uint64_t number);

// Frame numbers first to last, both included.
struct FrameRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;

    std::uint64_t count() const { return last - first + 1; }
    friend bool operator==(const FrameRange&, const FrameRange&) = default;
};

// "FIRST-LAST" or a single "N": counts with FIRST <= LAST, at most kMaxFrames frames.
std::expected<FrameRange, std::string> parse_frame_range(std::string_view text);

}  // namespace tavelorn
