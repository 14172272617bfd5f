#pragma once

#include <string>

#include "scene/scene.h"

namespace tavelorn::testing {

// The shortest text that reads back as exactly this double ("-0", "nan", "inf" included),
// so comparing texts compares values bit for bit apart from NaN payloads.
std::string number_text(double value);
std::string vec_text(Vec3 v);

// Every field of the scene, one record per line, each number as number_text.
std::string describe(const Scene& scene);

// The scene's shape only: camera size and x, then each object's kind and x coordinate and
// each light's x, e.g. "camera 320x200 x=0; sphere x=1; plane x=0; light x=4".
std::string outline(const Scene& scene);

}  // namespace tavelorn::testing
