#include "trace/batches/light_walk_batch.h"

#include <cstdint>
#include <optional>

#include "trace/batches/camera_batch.h"
#include "trace/picture/light_terms.h"
#include "trace/picture/shading.h"

namespace tavelorn {
namespace {

// The most lights whose shadow rays are asked ahead: AcceleratedScene walks from no more.
constexpr std::size_t kMaxAskedLights = 4;

// One hit's lights, worked out ahead: their terms, the shadow rays' origin, and the
// answers of the lit sides' shadow queries.
struct AskedShadows {
    LightTerms terms;
    Vec3 origin;
    shading::AnsweredLights answers;
};

// The lights' terms of every hit in hit_rays, and the lit side's shadow rays, which
// shade_hit asks first (an unlit side's, asked only for a highlight, are left to it),
// toward each light in turn, eight hits at a time.
void ask_lit_shadows(const ShadowMemo& memo, const Vec3* directions,
                     const std::optional<HitRecord>* hits, const std::size_t* hit_rays,
                     std::size_t hit_count, AskedShadows* asked) {
    const std::size_t light_count = memo.shading_lights().size();
    for (std::size_t k = 0; k < hit_count; ++k) {
        const HitRecord& hit = *hits[hit_rays[k]];
        AskedShadows& a = asked[k];
        // As shade_hit.
        a.origin = add(hit.point, scale(hit.normal, shading::kSurfaceOffset));
        light_terms(memo.light_arrays(), 0, light_count, hit.point, hit.normal,
                    directions[hit_rays[k]], a.terms);
        a.answers = shading::AnsweredLights{&a.terms, 0, 0};
        for (std::size_t j = 0; j < light_count; ++j) {
            if (a.terms.diff[j] > 0.0) a.answers.answered |= std::uint32_t{1} << j;
        }
    }
    for (std::size_t j = 0; j < light_count; ++j) {
        const std::uint32_t bit = std::uint32_t{1} << j;
        LightShadowRays shadow;
        std::size_t owner[kEightRays];
        std::size_t filled = 0;
        const auto flush = [&] {
            const std::uint32_t blocked =
                memo.blocked_toward_light(j, shadow, (std::uint32_t{1} << filled) - 1);
            for (std::size_t r = 0; r < filled; ++r) {
                if ((blocked >> r & 1) != 0) asked[owner[r]].answers.blocked |= bit;
            }
            filled = 0;
        };
        for (std::size_t k = 0; k < hit_count; ++k) {
            const AskedShadows& a = asked[k];
            if ((a.answers.answered & bit) == 0) continue;
            shadow.origin[filled] = a.origin;
            shadow.direction[filled] = {a.terms.ld_x[j], a.terms.ld_y[j], a.terms.ld_z[j]};
            shadow.limit[filled] = a.terms.unblocked_limit[j];
            owner[filled++] = k;
            if (filled == kEightRays) flush();
        }
        if (filled != 0) flush();
    }
}

}  // namespace

bool serves_light_walk_batches(const ShadowMemo& memo) {
    return !memo.scene().uses_list_scan() && memo.scene().walks_from_lights() &&
           memo.shading_lights().size() <= kMaxAskedLights &&
           !shading::asks_together<ShadowMemo>(memo.shading_lights().size()) &&
           !shading::asks_few(memo, memo.shading_lights().size());
}

void trace_light_walk_batch(const ShadowMemo& memo, Vec3 origin, const Vec3* directions,
                            std::size_t count, double* channels) {
    bool fits[kMaxCameraBatch];
    std::optional<HitRecord> hits[kMaxCameraBatch];
    nearest_camera_hits(memo.scene(), origin, directions, count, fits, hits);
    std::size_t hit_rays[kMaxCameraBatch];
    const std::size_t hit_count = colour_rays_without_hits(memo, origin, directions, count,
                                                           fits, hits, hit_rays, channels);
    AskedShadows asked[kMaxCameraBatch];
    ask_lit_shadows(memo, directions, hits, hit_rays, hit_count, asked);
    for (std::size_t k = 0; k < hit_count; ++k) {
        const std::size_t i = hit_rays[k];
        store_colour(shade_hit(memo, Ray{origin, directions[i]}, 0, *hits[i], nullptr, 0,
                               &asked[k].answers),
                     i, channels);
    }
}

}  // namespace tavelorn
