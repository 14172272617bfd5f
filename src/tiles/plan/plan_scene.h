#pragma once

#include <expected>
#include <string>

#include "tiles/plan/manifest.h"

namespace tavelorn {

// Fails unless the plan's scene is still a regular file with the size and hash it had
// when the plan was made; of a frame sequence, every frame's scene. A pipe or device in
// the scene's place is refused before it is opened.
std::expected<void, std::string> check_plan_scene(const Manifest& manifest);

}  // namespace tavelorn
