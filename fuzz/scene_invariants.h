#pragma once

#include "scene/scene.h"

namespace tavelorn::fuzz {

// Aborts unless every corrected field of the scene lies in its range: whatever the file
// said, the reader hands the tracer only values it was built for.
void check_scene_invariants(const Scene& scene);

// True when both scenes hold the same records with bit-identical numbers (a NaN matches
// only the same NaN).
bool same_scene(const Scene& a, const Scene& b);

}  // namespace tavelorn::fuzz
