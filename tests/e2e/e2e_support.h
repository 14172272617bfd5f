#pragma once

#include <regex>
#include <string>

namespace tavelorn::testing {

// Gives the end-to-end tests the binary to run and a check that a run's text is a summary line for
// the given thread count, width and height.
inline const std::string kBinary = TAVELORN_RAYTRACER_BINARY;

// The summary line with any duration; the other values as given.
inline std::string summary_pattern(unsigned long long threads, unsigned long long width,
                                   unsigned long long height) {
    return "\\{\"renderer\":\"tavelorn-raytracer-korvel\",\"threads\":" +
           std::to_string(threads) + ",\"width\":" + std::to_string(width) +
           ",\"height\":" + std::to_string(height) + ",\"duration_ms\":(0|[1-9][0-9]*)\\}\n";
}

inline bool is_summary(const std::string& text, unsigned long long threads,
                       unsigned long long width, unsigned long long height) {
    // regex_match has to cover the whole text, so anything before or after the line, or a missing
    // final newline, fails the check.
    return std::regex_match(text, std::regex(summary_pattern(threads, width, height)));
}

}  // namespace tavelorn::testing
