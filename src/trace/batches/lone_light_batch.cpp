#include "trace/batches/lone_light_batch.h"

#include <optional>

#include "trace/batches/camera_batch.h"
#include "trace/batches/reflection_batch.h"
#include "trace/picture/light_terms.h"
#include "trace/picture/shading.h"

namespace tavelorn {
namespace {

void store(Vec3 colour, std::size_t i, double* channels) {
    channels[3 * i] = colour.x;
    channels[3 * i + 1] = colour.y;
    channels[3 * i + 2] = colour.z;
}

}  // namespace

bool serves_lone_light_batches(const ShadowMemo& memo) {
    return !memo.scene().uses_list_scan() && memo.shading_lights().size() == 1 &&
           memo.light_arrays().four_lanes;
}

void trace_lone_light_batch(const ShadowMemo& memo, Vec3 origin, const Vec3* directions,
                            std::size_t count, double* channels) {
    bool fits[kMaxLoneLightBatch];
    std::optional<HitRecord> hits[kMaxLoneLightBatch];
    nearest_camera_hits(memo.scene(), origin, directions, count, fits, hits);
    // The rays that hit something, in pixel order; their light terms are worked out four
    // at a time.
    std::size_t hit_rays[kMaxLoneLightBatch];
    std::size_t hit_count = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!fits[i]) {
            store(trace(memo, Ray{origin, directions[i]}, 0), i, channels);
        } else if (hits[i]) {
            hit_rays[hit_count++] = i;
        } else {
            store(shading::sky_colour(directions[i]), i, channels);
        }
    }

    const LightArrays& lights = memo.light_arrays();
    ReflectionBatch shaded(memo);
    std::size_t k = 0;
    for (; k + 4 <= hit_count; k += 4) {
        HitPoints points;
        for (std::size_t lane = 0; lane < 4; ++lane) {
            const std::size_t i = hit_rays[k + lane];
            set_hit_point(points, lane, *hits[i], directions[i]);
        }
        LightTerms terms;
        light_terms_four_points(lights, 0, points, terms);
        for (std::size_t lane = 0; lane < 4; ++lane) {
            const std::size_t i = hit_rays[k + lane];
            shaded.shade(i, Ray{origin, directions[i]}, *hits[i], &terms, lane);
        }
    }
    // The last one to three hits set their light up on their own.
    for (; k < hit_count; ++k) {
        const std::size_t i = hit_rays[k];
        shaded.shade(i, Ray{origin, directions[i]}, *hits[i]);
    }
    shaded.finish(channels);
}

}  // namespace tavelorn
