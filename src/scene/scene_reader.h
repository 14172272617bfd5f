#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "scene/scene.h"

namespace tavelorn {

// Reads and parses the scene file. Fails only when the file cannot be read, cannot be
// held in memory or is not UTF-8; malformed content falls back to defaults.
std::expected<Scene, std::string> load_scene(const std::string& path);

// The whole file as text: the OS error text when it cannot be read, "out of memory" when
// it cannot be held, "stream did not contain valid UTF-8" when any byte sequence is not
// strict UTF-8.
std::expected<std::string, std::string> read_scene_text(const std::string& path);

// Builds the scene from text already read; never fails on content, since unrecognised
// text is skipped and missing or malformed values keep their defaults.
Scene scene_from_text(std::string_view text);

}  // namespace tavelorn
