#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "render/scene_probe.h"
#include "scene/checker/scene_check.h"

namespace tavelorn {

// The scene argument that stands for standard input, and the name its messages give it
// (a file called "-" is still reachable as "./-").
inline constexpr std::string_view kStandardInputArgument = "-";
inline constexpr std::string_view kStandardInputName = "<stdin>";

struct CheckOptions {
    std::string scene_path;

    friend bool operator==(const CheckOptions&, const CheckOptions&) = default;
};

// How `check` ends: a clean file, a file the reader read with warnings, a file it cannot
// read at all.
enum class CheckStatus : int { kClean = 0, kWarnings = 1, kUnreadable = 2 };

struct CheckOutcome {
    CheckStatus status = CheckStatus::kClean;
    std::string output;  // for standard output: what was read, then every warning
    std::string error;   // the reason the file cannot be read, without prefix
};

// What the reader understood from the scene file (standard input for "-"), then one line per
// warning in the form "PATH:LINE:COLUMN: warning: MESSAGE".
CheckOutcome check_command(const CheckOptions& options);

// The look at the picture: the probe, or why it was not taken.
struct PictureLook {
    std::optional<SceneProbe> probe;
    std::string skipped;
};

// What building the scene for tracing takes per object, about: the checker's records and
// the hierarchy's copies and boxes.
inline constexpr std::uint64_t kProbeBytesPerObject = 256;

// Probes the picture and adds its warnings to check's, in order; a scene whose tracing
// structures would not fit beside the rest in limits.memory_bytes is not probed.
PictureLook look_at_picture(SceneCheck& check, const CheckLimits& limits);

// What was read; with a look, also what the picture shows.
std::string format_scene_facts(const SceneCheck& check);
std::string format_scene_facts(const SceneCheck& check, const PictureLook& look);
std::string format_scene_warnings(const std::string& path, const SceneCheck& check);

// The warning lines for a scene file, for commands that read it for another purpose;
// empty when the file cannot be read, which those commands report themselves.
std::string scene_warning_lines(const std::string& path);

}  // namespace tavelorn
