#pragma once

#include <cstddef>
#include <optional>

#include "geometry/vec3.h"
#include "trace/accelerated_scene.h"
#include "trace/picture/intersect.h"

namespace tavelorn {

// The most camera rays one call of these functions takes.
inline constexpr std::size_t kMaxCameraBatch = 64;

// The nearest hits of count camera rays from origin along directions, found eight
// neighbouring rays at a time where the scene walks them so, else four: fits[i] tells
// whether ray i lies in the range the fast queries are proven for, and only then is
// hits[i] its nearest_hit. The scene must not use the list scan; count is at most
// kMaxCameraBatch.
void nearest_camera_hits(const AcceleratedScene& scene, Vec3 origin, const Vec3* directions,
                         std::size_t count, bool* fits, std::optional<HitRecord>* hits);

// Ray i's colour into channels[3 i], channels[3 i + 1] and channels[3 i + 2].
inline void store_colour(Vec3 colour, std::size_t i, double* channels) {
    channels[3 * i] = colour.x;
    channels[3 * i + 1] = colour.y;
    channels[3 * i + 2] = colour.z;
}

// After nearest_camera_hits: the colour of each ray that needs no hit shaded, into
// channels (traced on its own outside the fast queries' range, the sky where it meets
// nothing), and the indices of the others, in pixel order, into hit_rays. Returns how
// many those are.
std::size_t colour_rays_without_hits(const ShadowMemo& memo, Vec3 origin,
                                     const Vec3* directions, std::size_t count,
                                     const bool* fits, const std::optional<HitRecord>* hits,
                                     std::size_t* hit_rays, double* channels);

// The colours of count camera rays, three channels a ray, bit for bit trace(memo, ray, 0)
// for each, with the nearest hits found as nearest_camera_hits finds them.
void trace_camera_batch(const ShadowMemo& memo, Vec3 origin, const Vec3* directions,
                        std::size_t count, double* channels);

}  // namespace tavelorn
