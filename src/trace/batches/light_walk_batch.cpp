#include "trace/batches/light_walk_batch.h"

#include <bit>
#include <cstdint>
#include <optional>

#include "trace/picture/light_terms.h"
#include "trace/picture/shading.h"

namespace tavelorn {
namespace {

// The most lights whose shadow rays are asked ahead: AcceleratedScene walks from no more.
constexpr std::size_t kMaxAskedLights = 4;

// One hit's lights, worked out ahead: their terms, the shadow rays' origin, the lights
// whose shadow rays were asked (bit j: light j) and those of them blocked.
struct AskedShadows {
    LightTerms terms;
    Vec3 origin;
    std::uint32_t asked;
    std::uint32_t blocked;
};

bool same_bits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// The memo, answering from one hit's asked shadow rays the very queries asked ahead; every
// other query, such as those of the reflections, goes to the memo.
class AskedFinder {
  public:
    static constexpr bool kFiniteScene = ShadowMemo::kFiniteScene;

    AskedFinder(const ShadowMemo& memo, const AskedShadows& asked)
        : memo_(memo), asked_(asked) {}

    std::optional<HitRecord> nearest_hit(const Ray& ray) const {
        return memo_.nearest_hit(ray);
    }
    bool hit_nearer_than(const Ray& ray, double limit, std::size_t light) const {
        const LightTerms& t = asked_.terms;
        if (light < kMaxAskedLights && (asked_.asked >> light & 1) != 0 &&
            same_bits(ray.origin.x, asked_.origin.x) &&
            same_bits(ray.origin.y, asked_.origin.y) &&
            same_bits(ray.origin.z, asked_.origin.z) &&
            same_bits(ray.direction.x, t.ld_x[light]) &&
            same_bits(ray.direction.y, t.ld_y[light]) &&
            same_bits(ray.direction.z, t.ld_z[light]) &&
            same_bits(limit, t.unblocked_limit[light])) {
            return (asked_.blocked >> light & 1) != 0;
        }
        return memo_.hit_nearer_than(ray, limit, light);
    }
    std::span<const PointLight> shading_lights() const { return memo_.shading_lights(); }
    const LightArrays& light_arrays() const { return memo_.light_arrays(); }

  private:
    const ShadowMemo& memo_;
    const AskedShadows& asked_;
};

void store(Vec3 colour, std::size_t i, double* channels) {
    channels[3 * i] = colour.x;
    channels[3 * i + 1] = colour.y;
    channels[3 * i + 2] = colour.z;
}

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
        a.asked = 0;
        a.blocked = 0;
        for (std::size_t j = 0; j < light_count; ++j) {
            if (a.terms.diff[j] > 0.0) a.asked |= std::uint32_t{1} << j;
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
                if ((blocked >> r & 1) != 0) asked[owner[r]].blocked |= bit;
            }
            filled = 0;
        };
        for (std::size_t k = 0; k < hit_count; ++k) {
            const AskedShadows& a = asked[k];
            if ((a.asked & bit) == 0) continue;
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
    AskedShadows asked[kMaxCameraBatch];
    ask_lit_shadows(memo, directions, hits, hit_rays, hit_count, asked);
    for (std::size_t k = 0; k < hit_count; ++k) {
        const std::size_t i = hit_rays[k];
        const AskedFinder finder(memo, asked[k]);
        store(shade_hit(finder, Ray{origin, directions[i]}, 0, *hits[i], &asked[k].terms), i,
              channels);
    }
}

}  // namespace tavelorn
