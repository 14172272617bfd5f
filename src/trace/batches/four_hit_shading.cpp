#include "trace/batches/four_hit_shading.h"

#include <algorithm>
#include <cstdint>
#include <span>

namespace tavelorn {
namespace {

// One shadow ray to ask: the hit it starts at and the light it aims at.
struct ShadowAsk {
    std::uint8_t hit;
    std::uint8_t light;
};

}  // namespace

bool shades_four_hits(const ShadowMemo& memo) {
    return memo.light_arrays().four_lanes && memo.shading_lights().size() <= kMaxFourHitLights;
}

void set_hit_point(HitPoints& points, std::size_t lane, const HitRecord& hit, Vec3 view) {
    points.px[lane] = hit.point.x;
    points.py[lane] = hit.point.y;
    points.pz[lane] = hit.point.z;
    points.nx[lane] = hit.normal.x;
    points.ny[lane] = hit.normal.y;
    points.nz[lane] = hit.normal.z;
    points.vx[lane] = view.x;
    points.vy[lane] = view.y;
    points.vz[lane] = view.z;
}

void local_colours_of_four(const ShadowMemo& memo, const HitRecord* const hits[4],
                           const Vec3 views[4], std::size_t count, Vec3 locals[4]) {
    const std::span<const PointLight> lights = memo.shading_lights();
    HitPoints points;
    for (std::size_t lane = 0; lane < 4; ++lane) {
        // Lanes left over repeat the last hit.
        const std::size_t h = std::min(lane, count - 1);
        set_hit_point(points, lane, *hits[h], views[h]);
    }
    LightTerms terms[kMaxFourHitLights];
    for (std::size_t l = 0; l < lights.size(); ++l) {
        light_terms_four_points(memo.light_arrays(), l, points, terms[l]);
    }

    // Which lights need their shadow query, as add_light_terms decides: a lit side always,
    // an unlit one only with a highlight that is not zero (else it adds only zeros).
    Vec3 origins[4];
    bool matte[4];
    double highlights[kMaxFourHitLights][4];
    ShadowAsk asks[4 * kMaxFourHitLights];
    std::size_t ask_count = 0;
    for (std::size_t h = 0; h < count; ++h) {
        const Material& m = hits[h]->material;
        origins[h] = shading::offset_origin(*hits[h]);
        matte[h] = shading::highlight_is_specular(m.specular, m.shininess, views[h]);
        for (std::size_t l = 0; l < lights.size(); ++l) {
            const ShadowAsk ask{static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(l)};
            if (terms[l].diff[h] > 0.0) {
                asks[ask_count++] = ask;
                continue;
            }
            const double s = matte[h]
                                 ? m.specular
                                 : shading::highlight(terms[l].sd[h], m.shininess, m.specular);
            highlights[l][h] = s;
            if (s != 0.0) asks[ask_count++] = ask;
        }
    }

    // The queries, four rays at a time.
    bool adds[kMaxFourHitLights][4] = {};
    for (std::size_t first = 0; first < ask_count; first += 4) {
        const std::size_t n = std::min<std::size_t>(4, ask_count - first);
        Ray rays[4];
        double limits[4];
        for (std::size_t j = 0; j < 4; ++j) {
            // Lanes left over repeat the last ray.
            const ShadowAsk a = asks[first + std::min(j, n - 1)];
            const LightTerms& t = terms[a.light];
            rays[j] = Ray{origins[a.hit], {t.ld_x[a.hit], t.ld_y[a.hit], t.ld_z[a.hit]}};
            limits[j] = t.unblocked_limit[a.hit];
        }
        const int asked = (1 << n) - 1;
        int blocked = 0;
        if (!memo.scene().blocked_scattered(rays, limits, asked, blocked)) {
            for (std::size_t j = 0; j < n; ++j) {
                if (memo.hit_nearer_than(rays[j], limits[j], asks[first + j].light)) {
                    blocked |= 1 << j;
                }
            }
        }
        for (std::size_t j = 0; j < n; ++j) {
            if ((blocked >> j & 1) == 0)
                adds[asks[first + j].light][asks[first + j].hit] = true;
        }
    }

    for (std::size_t h = 0; h < count; ++h) {
        const Material& m = hits[h]->material;
        shading::LightSums sums;
        for (std::size_t l = 0; l < lights.size(); ++l) {
            if (!adds[l][h]) continue;
            const LightTerms& t = terms[l];
            const double diff = t.diff[h];
            const double s = !(diff > 0.0) ? highlights[l][h]
                             : matte[h]    ? m.specular
                                        : shading::highlight(t.sd[h], m.shininess, m.specular);
            const double a = t.falloff[h];
            const double wd = a * diff;
            const double ws = a * s;
            shading::add_weighted(lights[l].color, wd, ws, sums);
        }
        locals[h] = shading::surface_colour(m.color, sums);
    }
}

}  // namespace tavelorn
