#include "trace/batches/camera_batch.h"

#include <algorithm>

#include "trace/batches/reflection_batch.h"
#include "trace/picture/shading.h"

namespace tavelorn {
namespace {

// The hits of kGroup neighbouring rays, found together.
template <std::size_t kGroup>
bool group_hits(const AcceleratedScene& scene, Vec3 origin, const Vec3* directions,
                std::optional<HitRecord>* hits) {
    if constexpr (kGroup == 8) {
        return scene.nearest_eight_hits(origin, directions, hits);
    } else {
        return scene.nearest_hits(origin, directions, hits);
    }
}

// nearest_camera_hits, kGroup rays at a time.
template <std::size_t kGroup>
void nearest_hits_in_groups(const AcceleratedScene& scene, Vec3 origin, const Vec3* directions,
                            std::size_t count, bool* fits, std::optional<HitRecord>* hits) {
    for (std::size_t first = 0; first < count; first += kGroup) {
        const std::size_t n = std::min(kGroup, count - first);
        bool found = false;
        if (n == kGroup) {
            found = group_hits<kGroup>(scene, origin, directions + first, hits + first);
        } else {
            // A short last group repeats its last ray in the lanes left over.
            Vec3 group[kGroup];
            for (std::size_t j = 0; j < kGroup; ++j) {
                group[j] = directions[first + std::min(j, n - 1)];
            }
            std::optional<HitRecord> found_hits[kGroup];
            found = group_hits<kGroup>(scene, origin, group, found_hits);
            if (found) {
                for (std::size_t j = 0; j < n; ++j) hits[first + j] = found_hits[j];
            }
        }
        if (found) {
            for (std::size_t i = first; i < first + n; ++i) fits[i] = true;
            continue;
        }
        // Some ray lies outside the fast queries' range: each on its own.
        for (std::size_t i = first; i < first + n; ++i) {
            fits[i] = AcceleratedScene::fits_fast_queries(Ray{origin, directions[i]});
            if (fits[i]) hits[i] = scene.nearest_hit(Ray{origin, directions[i]});
        }
    }
}

}  // namespace

void nearest_camera_hits(const AcceleratedScene& scene, Vec3 origin, const Vec3* directions,
                         std::size_t count, bool* fits, std::optional<HitRecord>* hits) {
    if (scene.walks_eight_from(origin)) {
        nearest_hits_in_groups<8>(scene, origin, directions, count, fits, hits);
    } else {
        nearest_hits_in_groups<4>(scene, origin, directions, count, fits, hits);
    }
}

std::size_t colour_rays_without_hits(const ShadowMemo& memo, Vec3 origin,
                                     const Vec3* directions, std::size_t count,
                                     const bool* fits, const std::optional<HitRecord>* hits,
                                     std::size_t* hit_rays, double* channels) {
    std::size_t hit_count = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!fits[i]) {
            store_colour(trace(memo, Ray{origin, directions[i]}, 0), i, channels);
        } else if (hits[i]) {
            hit_rays[hit_count++] = i;
        } else {
            store_colour(shading::sky_colour(directions[i]), i, channels);
        }
    }
    return hit_count;
}

void trace_camera_batch(const ShadowMemo& memo, Vec3 origin, const Vec3* directions,
                        std::size_t count, double* channels) {
    bool fits[kMaxCameraBatch];
    std::optional<HitRecord> hits[kMaxCameraBatch];
    nearest_camera_hits(memo.scene(), origin, directions, count, fits, hits);
    const bool batched = serves_reflection_batches(memo);
    ReflectionBatch shaded(memo);
    for (std::size_t i = 0; i < count; ++i) {
        const Ray ray{origin, directions[i]};
        Vec3 colour;
        if (!fits[i]) {
            colour = trace(memo, ray, 0);
        } else if (!hits[i]) {
            colour = shading::sky_colour(directions[i]);
        } else if (batched) {
            shaded.shade(i, ray, *hits[i]);
            continue;
        } else {
            colour = shade_hit(memo, ray, 0, *hits[i]);
        }
        channels[3 * i] = colour.x;
        channels[3 * i + 1] = colour.y;
        channels[3 * i + 2] = colour.z;
    }
    if (batched) shaded.finish(channels);
}

}  // namespace tavelorn
