#pragma once

#include <cstddef>

#include "geometry/vec3.h"
#include "trace/accelerated_scene.h"
#include "trace/batches/camera_batch.h"
#include "trace/picture/intersect.h"
#include "trace/picture/ray.h"
#include "trace/picture/shading.h"

namespace tavelorn {

// The camera hits of one batch and the rays they reflect, traced a depth at a time: all
// camera hits are shaded, then the nearest hits of all their reflected rays are found, four
// rays at a time, and shaded, then those hits' reflections, down to the depth limit. Where
// it pays, four hits are shaded at once (local_colours_of_four). Each pixel's colour is
// then put together from its deepest ray up, with the operations of shade_hit's recursion
// in its order, so it is bit for bit trace(memo, ray, 0).
// Whether ReflectionBatch pays for memo's scene: where the four-origin queries run, so
// that the rays of one depth are asked four at a time. Over the hierarchy each ray would
// walk on its own, and the per-hit recursion measured faster there. A lone object's
// reflections have nothing else to meet and leave for the sky, where gathering them costs
// more than it saves (7 % more instructions on a lone sphere).
inline bool serves_reflection_batches(const ShadowMemo& memo) {
    return memo.scene().scans_scattered_rays() && memo.scene().scene().object_count() > 1;
}

class ReflectionBatch {
  public:
    explicit ReflectionBatch(const ShadowMemo& memo);

    // Pixel pixel's camera ray met hit, its nearest hit; hit must live until finish
    // returns. Each pixel is shaded at most once.
    void shade(std::size_t pixel, const Ray& ray, const HitRecord& hit);

    // Traces every reflection and stores the colour of each shaded pixel, three channels
    // a pixel, into channels.
    void finish(double* channels);

  private:
    // One shaded pixel: the local colour and reflectivity of its hits that reflect, from
    // the camera's down, and the colour of its deepest ray (the sky, or a hit that does
    // not reflect). Plain numbers, left as they are until written: a batch sets up no more
    // than it uses.
    struct Path {
        std::size_t pixel;
        int reflections;
        double local[kMaxDepth][3];
        double reflectivity[kMaxDepth];
        double deepest[3];
    };

    // The rays of one depth, each with the path it continues and its nearest hit (null:
    // none); only the first count are ever read.
    struct Level {
        std::size_t count = 0;
        double ox[kMaxCameraBatch], oy[kMaxCameraBatch], oz[kMaxCameraBatch];
        double dx[kMaxCameraBatch], dy[kMaxCameraBatch], dz[kMaxCameraBatch];
        std::size_t paths[kMaxCameraBatch];
        const HitRecord* hits[kMaxCameraBatch];

        Ray ray(std::size_t i) const {
            return Ray{{ox[i], oy[i], oz[i]}, {dx[i], dy[i], dz[i]}};
        }
        void add(const Ray& ray, std::size_t path, const HitRecord* hit) {
            const std::size_t i = count++;
            ox[i] = ray.origin.x;
            oy[i] = ray.origin.y;
            oz[i] = ray.origin.z;
            dx[i] = ray.direction.x;
            dy[i] = ray.direction.y;
            dz[i] = ray.direction.z;
            paths[i] = path;
            hits[i] = hit;
        }
    };

    // Shades every ray of level, of depth depth, and queues the reflections into next.
    void shade_level(const Level& level, int depth, Level& next);
    // Records the local colour of ray i of level and queues its reflection into next.
    void add_local(const Level& level, std::size_t i, int depth, Vec3 local, Level& next);
    // The nearest hits of level's rays, into found, and level's hits pointing there.
    void find_hits(Level& level, std::optional<HitRecord>* found) const;
    // Traces the rays of level, of depth depth, and the reflections of their hits, a depth
    // at a time.
    void trace_from(Level& level, int depth);

    const ShadowMemo& memo_;
    // Whether hits are shaded four at a time.
    bool four_hits_;
    std::size_t path_count_ = 0;
    Path paths_[kMaxCameraBatch];
    Level camera_;
};

}  // namespace tavelorn
