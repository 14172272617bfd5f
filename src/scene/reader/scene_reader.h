#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "scene/scene.h"

namespace tavelorn {

// Reads and parses the scene file in one pass (SceneParser), never holding the whole
// text. Fails only when the file cannot be read, its scene cannot be held in memory or it
// is not UTF-8; malformed content falls back to defaults.
std::expected<Scene, std::string> load_scene(const std::string& path);

}  // namespace tavelorn
