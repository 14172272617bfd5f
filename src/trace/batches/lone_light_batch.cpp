#include "trace/batches/lone_light_batch.h"

#include <optional>

#include "trace/batches/camera_batch.h"
#include "trace/batches/four_hit_shading.h"
#include "trace/batches/reflection_batch.h"
#include "trace/picture/light_terms.h"
#include "trace/picture/shading.h"

namespace tavelorn {
bool serves_lone_light_batches(const ShadowMemo& memo) {
    return !memo.scene().uses_list_scan() && memo.shading_lights().size() == 1 &&
           memo.light_arrays().four_lanes;
}

void trace_lone_light_batch(const ShadowMemo& memo, Vec3 origin, const Vec3* directions,
                            std::size_t count, double* channels) {
    if (serves_reflection_batches(memo)) {
        // The camera batch shades four hits at once, which sets the light up for the four.
        trace_camera_batch(memo, origin, directions, count, channels);
        return;
    }
    bool fits[kMaxLoneLightBatch];
    std::optional<HitRecord> hits[kMaxLoneLightBatch];
    nearest_camera_hits(memo.scene(), origin, directions, count, fits, hits);
    // The rays that hit something, in pixel order; their light terms are worked out four
    // at a time.
    std::size_t hit_rays[kMaxLoneLightBatch];
    const std::size_t hit_count = colour_rays_without_hits(memo, origin, directions, count,
                                                           fits, hits, hit_rays, channels);

    const LightArrays& lights = memo.light_arrays();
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
            store_colour(shade_hit(memo, Ray{origin, directions[i]}, 0, *hits[i], &terms, lane),
                         i, channels);
        }
    }
    // The last one to three hits set their light up on their own.
    for (; k < hit_count; ++k) {
        const std::size_t i = hit_rays[k];
        store_colour(shade_hit(memo, Ray{origin, directions[i]}, 0, *hits[i]), i, channels);
    }
}

}  // namespace tavelorn
