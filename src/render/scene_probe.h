#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "geometry/vec3.h"
#include "scene/scene.h"
#include "trace/accelerated_scene.h"

namespace tavelorn {

// A coarse look at the picture: a grid of camera rays traced with the renderer's own camera,
// hit queries and shading, and for each light what it adds where the rays land. Cheap next
// to a render: a few thousand camera rays, whatever the image size.

// About this many rays, spread over the frame at its aspect (64 x 36 for 16:9).
inline constexpr std::uint64_t kProbeRays = 64 * 36;
// Lights beyond this many are not probed one by one: each costs a trace per ray.
inline constexpr std::size_t kMaxProbedLights = 16;
inline constexpr std::uint32_t kNoProbeObject = std::numeric_limits<std::uint32_t>::max();

struct ProbeGrid {
    std::uint64_t columns = 1;
    std::uint64_t rows = 1;
};

// The grid for camera's frame: never more rays than pixels in either direction.
ProbeGrid probe_grid(const Camera& camera);

enum class ProbeSeen : std::uint8_t { kSky, kSphere, kPlane };

// What one camera ray meets.
struct ProbeRay {
    std::uint64_t x = 0;  // the image pixel it passes through
    std::uint64_t y = 0;
    ProbeSeen seen = ProbeSeen::kSky;
    std::uint32_t object = kNoProbeObject;  // index into the scene's objects
    Vec3 colour;                            // the traced colour, before encoding
};

// How one light meets the surfaces the rays hit (directly, reflections left out).
struct ProbeLight {
    // The most this light alone adds to one probed pixel, in grey levels of the image
    // (the largest channel difference against the picture lit by no light at all).
    int most_levels = 0;
    std::size_t lit_side = 0;  // hits that face the light with nothing in between
    std::size_t blocked = 0;   // hits that face it but something stands in between
    std::size_t far_side = 0;  // hits whose surface faces away from it
    std::uint32_t blocker = kNoProbeObject;  // the object that blocked it first
    // The typical squared distance from the light to the hits on its lit side.
    double typical_distance_sq = 0.0;
};

struct SceneProbe {
    ProbeGrid grid;
    std::vector<ProbeRay> rays;  // row by row, top row first
    // One per scene light, or empty when there are more than kMaxProbedLights.
    std::vector<ProbeLight> lights;

    std::size_t count(ProbeSeen seen) const;
};

SceneProbe probe_scene(const AcceleratedScene& scene, ProbeGrid grid);

}  // namespace tavelorn
