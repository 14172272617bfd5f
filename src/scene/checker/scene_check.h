#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scene/scene.h"

namespace tavelorn {

namespace scene_checker {
class Checker;
}

// A piece of scene text that the reader ignored or corrected, or read in a way its author
// probably did not mean. Lines and columns count from 1; columns count characters.
struct SceneWarning {
    std::size_t line = 0;
    std::size_t column = 0;
    std::string message;
    // For a field replaced by its default or corrected: the value the reader built, as it
    // stands in the scene record (colours already divided by 255).
    std::optional<double> used_value;
    // The same mistake again elsewhere: how often in all, and the first few of its lines
    // (this one's included).
    std::size_t count = 1;
    std::vector<std::size_t> lines;
    bool more_lines = false;  // lines beyond those listed

    friend bool operator==(const SceneWarning&, const SceneWarning&) = default;
};

// What the reader makes of a scene text. The scene is the reader's own: the checker
// watches SceneParser build it and only explains it.
struct SceneCheck {
    Scene scene;
    std::size_t spheres = 0;
    std::size_t planes = 0;
    bool default_light = false;  // no point block: the reader added its default light
    // Where each record's block starts (line, column): objects in the scene's order, lights
    // from the file (none for the default light), and the camera's place in warnings.
    std::vector<std::pair<std::size_t, std::size_t>> object_places;
    std::vector<std::pair<std::size_t, std::size_t>> light_places;
    std::pair<std::size_t, std::size_t> camera_place{1, 1};
    std::vector<SceneWarning> warnings;  // ordered by line, then column
};

// What the checker compares a scene against.
struct CheckLimits {
    // The frame buffer of a larger image cannot be held.
    std::uint64_t memory_bytes = 0;
};

// The limits of this machine.
CheckLimits machine_check_limits();

// Checks a scene text fed in pieces split anywhere, in one pass: it keeps no token list
// and no copy of the text, so its memory is that of the scene it builds.
class SceneCheckStream {
  public:
    // expected_bytes, when known, lets the scene's lists be sized once.
    explicit SceneCheckStream(CheckLimits limits, std::size_t expected_bytes = 0);
    ~SceneCheckStream();
    SceneCheckStream(const SceneCheckStream&) = delete;
    SceneCheckStream& operator=(const SceneCheckStream&) = delete;

    void feed(std::string_view piece);
    SceneCheck finish();

  private:
    std::unique_ptr<scene_checker::Checker> checker_;
};

SceneCheck check_scene_text(std::string_view text, CheckLimits limits);
SceneCheck check_scene_text(std::string_view text);

// Reads the file as the renderer does, streaming; fails with the reader's message when it
// cannot, and for text that is not UTF-8 names the first bad byte and where it stands.
std::expected<SceneCheck, std::string> check_scene_file(const std::string& path);

}  // namespace tavelorn
