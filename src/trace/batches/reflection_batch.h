#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "geometry/vec3.h"
#include "trace/accelerated_scene.h"
#include "trace/batches/camera_batch.h"
#include "trace/picture/intersect.h"
#include "trace/picture/light_terms.h"
#include "trace/picture/ray.h"
#include "trace/picture/shading.h"

namespace tavelorn {

// The camera hits of one batch, shaded at once and their reflections traced later, all
// rays of one depth together: their nearest hits four at a time and, in a scene of one
// light, that light's set-up for four hits at a time. Each pixel's colour is then put
// together from the deepest hit up, with the operations of shade_hit's recursion in its
// order, so it is bit for bit trace(memo, ray, 0).
// Lane lane of points: hit's point and normal, seen along view.
void set_hit_point(HitPoints& points, std::size_t lane, const HitRecord& hit, Vec3 view);

class ReflectionBatch {
  public:
    explicit ReflectionBatch(const ShadowMemo& memo);

    // Pixel pixel's camera ray met hit, its nearest hit; lone_light and lane as for
    // shading::local_colour. Each pixel is shaded at most once.
    void shade(std::size_t pixel, const Ray& ray, const HitRecord& hit,
               const LightTerms* lone_light = nullptr, std::size_t lane = 0);

    // Traces every pending reflection and stores the colour of each shaded pixel, three
    // channels a pixel, into channels.
    void finish(double* channels);

  private:
    // One shaded pixel: the local colour and reflectivity of its hits that reflect, from
    // the camera's down, and the colour of the deepest ray (sky, or a hit shaded alone).
    struct Path {
        std::size_t pixel = 0;
        int reflections = 0;
        Vec3 local[kMaxDepth];
        double reflectivity[kMaxDepth];
        Vec3 deepest;
    };

    // Rays of one depth yet to trace, each with the path it continues.
    struct Level {
        std::size_t count = 0;
        Ray rays[kMaxCameraBatch];
        std::size_t paths[kMaxCameraBatch];
    };

    // Records path's hit, seen along ray at depth, and queues its reflection into next.
    void add_hit(std::size_t path, const Ray& ray, int depth, const HitRecord& hit,
                 const LightTerms* lone_light, std::size_t lane, Level& next);
    void trace_level(const Level& level, int depth, Level& next);

    const ShadowMemo& memo_;
    // One shading light, set up for four hits at a time.
    bool lone_light_;
    std::size_t path_count_ = 0;
    Path paths_[kMaxCameraBatch];
    Level first_;
};

}  // namespace tavelorn
