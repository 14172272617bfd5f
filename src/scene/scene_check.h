#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scene/scene.h"

namespace tavelorn {

// A piece of scene text that the reader ignored or corrected, or read in a way its author
// probably did not mean. Lines and columns count from 1; columns count characters.
struct SceneWarning {
    std::size_t line = 0;
    std::size_t column = 0;
    std::string message;
    // For a field replaced by its default or corrected: the value the reader built, as it
    // stands in the scene record (colours already divided by 255).
    std::optional<double> used_value;

    friend bool operator==(const SceneWarning&, const SceneWarning&) = default;
};

// What the reader makes of a scene text. The scene is the reader's own result
// (scene_from_text); the checker only explains it and never changes it.
struct SceneCheck {
    Scene scene;
    std::size_t spheres = 0;
    std::size_t planes = 0;
    bool default_light = false;          // no point block: the reader added its default light
    std::vector<SceneWarning> warnings;  // ordered by line, then column
};

SceneCheck check_scene_text(std::string_view text);

// Reads the file as the renderer does; fails with the reader's message when it cannot.
std::expected<SceneCheck, std::string> check_scene_file(const std::string& path);

}  // namespace tavelorn
