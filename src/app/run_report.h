/*
 * Keeps the text of the closing lines apart from their output: the format functions only build
 * strings, and the print functions send them.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/standard_error.h"

namespace tavelorn {

struct RunSummary {
    std::uint64_t threads = 0;
    // Width and height are those of the rendered window, which may be smaller than the scene's
    // image.
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t duration_ms = 0;
};

inline constexpr std::string_view kRendererName = "tavelorn-raytracer-korvel";
// Ends at the colon; the message follows directly.
inline constexpr std::string_view kErrorPrefix = "tavelorn_raytracer_error:";

std::string format_summary_line(const RunSummary& summary);
std::string format_error_line(std::string_view message);
std::string format_internal_failure_report(std::string_view message);

// Each writes its line to standard error without a buffer of our own.
StandardErrorStatus print_summary(const RunSummary& summary);
StandardErrorStatus print_error(std::string_view message);
StandardErrorStatus print_internal_failure(std::string_view message);

}  // namespace tavelorn
