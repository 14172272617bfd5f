#pragma once

// Renders the full frame with the renderer's per-pixel workload in float, eight pixels of
// a row per packet: camera and reflected rays through rtcIntersect8, the shadow rays of a
// packet's hits toward one light at a time through rtcOccluded8. A light whose diffuse and
// highlight weights are both zero at a hit casts no shadow ray there. Threads take whole
// rows from a shared counter.

#include <cstdint>
#include <span>

#include "embree_scene.h"

namespace anchor {

// Fills frame, row-major RGB bytes (width * height * 3), which the caller allocates and
// touches beforehand so that the render loop pays no page faults.
void render_frame(const EmbreeScene& scene, unsigned threads, std::span<std::uint8_t> frame);

}  // namespace anchor
