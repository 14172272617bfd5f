#pragma once

#include <vector>

#include "render/scene_probe.h"
#include "scene/checker/scene_check.h"

namespace tavelorn {

// What the probe's look at the picture says the author probably did not mean: a light that
// reaches nothing in view, spheres that are all out of view, a picture mostly white or
// black. Each warning stands at the block it is about and names the cause and a fix.
std::vector<SceneWarning> picture_warnings(const SceneCheck& check, const SceneProbe& probe);

}  // namespace tavelorn
