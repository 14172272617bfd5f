#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavelorn {

// The parsed command line; texts are kept exactly as received.
struct RunOptions {
    std::string scene_path;
    std::string output_path;
    std::optional<std::string> progress_path;
    std::optional<std::uint64_t> x_start;
    std::optional<std::uint64_t> x_end;
    std::optional<std::uint64_t> y_start;
    std::optional<std::uint64_t> y_end;
    std::optional<std::uint64_t> threads;

    friend bool operator==(const RunOptions&, const RunOptions&) = default;
};

// One option: its spellings, the placeholder of its value, what the manual page says of it
// (lines separated by '\n'), and how it sets its field.
struct RendererOption {
    std::string_view name;   // "--output"
    std::string_view alias;  // a second spelling, "-o"; empty for none
    std::string_view value;  // "FILE"
    std::string_view help;
    void (*apply)(RunOptions& options, const std::string& value);
};

// Every option the renderer knows, in the order its manual page lists them.
std::span<const RendererOption> renderer_options();

inline constexpr std::string_view kUsageMessage =
    "usage: tavelorn-raytracer <scene.cfg> --output <render.ppm>";

// The arguments after the program name: the scene path, then name/value pairs.
// Unknown names are skipped with their value; malformed numbers count as not given.
std::expected<RunOptions, std::string> parse_arguments(std::span<const std::string> arguments);

}  // namespace tavelorn
