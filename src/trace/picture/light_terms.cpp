/*
 * Turns light positions and intensities into the per-light terms that shading reads: direction,
 * shadow limit, capped falloff, Lambert factor and mirror dot. LightArrays lays the lights out one
 * array per field; light_terms then handles several lights at one point, and
 * light_terms_four_points one light at four points. Both choose at run time between
 * light_terms_one and, where it is compiled in and four_lanes is set, the AVX2 path, whose two
 * loaders only prepare operands for terms_four_lane. A change to the formula has to be made in
 * both forms, operation for operation, or their results stop matching bit for bit.
 */
#include "trace/picture/light_terms.h"

#include <cmath>

#include "trace/lanes/four_lanes.h"

namespace tavelorn {

LightArrays::LightArrays(std::span<const PointLight> lights, bool four_lanes)
    : four_lanes(four_lanes) {
    // Rounds up to whole blocks: 9 lights give (9 + 7) / 8 * 8 = 16 entries, 8 stay 8, and none
    // stay 0.
    const std::size_t padded = (lights.size() + kLightBlock - 1) / kLightBlock * kLightBlock;
    x.assign(padded, 0.0);
    y.assign(padded, 0.0);
    z.assign(padded, 0.0);
    intensity.assign(padded, 0.0);
    for (std::size_t i = 0; i < lights.size(); ++i) {
        x[i] = lights[i].position.x;
        y[i] = lights[i].position.y;
        z[i] = lights[i].position.z;
        intensity[i] = lights[i].intensity;
    }
}

void light_terms_one(const LightArrays& lights, std::size_t light, Vec3 point, Vec3 normal,
                     Vec3 view_direction, LightTerms& terms, std::size_t j) {
    const Vec3 position{lights.x[light], lights.y[light], lights.z[light]};
    const Vec3 to_light = sub(position, point);
    double d2 = dot(to_light, to_light);
    // Written as a negated comparison so that NaN also takes the floor. A light half a unit away
    // has d2 = 0.25, raised to 1, so ld keeps length 0.5.
    if (!(d2 > shading::kLightDistanceFloor)) d2 = shading::kLightDistanceFloor;
    const double dist = std::sqrt(d2);
    const double r = 1.0 / dist;
    const Vec3 ld = scale(to_light, r);
    double a = lights.intensity[light] / d2;
    // Intensity 8 at distance 2 gives 8 / 4 = 2, capped to 1.5. A NaN quotient becomes the cap
    // too, while a negative one passes unchanged.
    if (!(a < shading::kFalloffCap)) a = shading::kFalloffCap;
    double diff = dot(normal, ld);
    if (!(diff > 0.0)) diff = 0.0;
    const Vec3 mirrored = normalize(reflect(negate(ld), normal));
    double sd = dot(mirrored, negate(view_direction));
    if (!(sd > 0.0)) sd = 0.0;

    terms.ld_x[j] = ld.x;
    terms.ld_y[j] = ld.y;
    terms.ld_z[j] = ld.z;
    terms.unblocked_limit[j] = dist - shading::kShadowTolerance;
    terms.falloff[j] = a;
    terms.diff[j] = diff;
    terms.sd[j] = sd;
}

#if TAVELORN_FOUR_LANES

namespace {

// v where keep is clear, replacement where it is set.
TAVELORN_AVX2 inline __m256d replace_where(__m256d v, __m256d replacement, __m256d keep) {
    // The blend looks only at the top bit of each lane, which the all-ones or all-zeros masks from
    // the comparisons satisfy.
    return _mm256_blendv_pd(v, replacement, keep);
}

// (a.x * b.x + a.y * b.y) + a.z * b.z, as dot.
TAVELORN_AVX2 inline __m256d dot4(__m256d ax, __m256d ay, __m256d az, __m256d bx, __m256d by,
                                  __m256d bz) {
    // Multiply and add stay separate: a fused multiply-add rounds once instead of twice and could
    // change the last bit.
    const __m256d xy = _mm256_add_pd(_mm256_mul_pd(ax, bx), _mm256_mul_pd(ay, by));
    return _mm256_add_pd(xy, _mm256_mul_pd(az, bz));
}

// The formula of light_terms_one in four lanes, from the offsets t = light - point, the
// intensities, the normals n and the negated view directions w; lanes go to terms from j.
TAVELORN_AVX2 inline void terms_four_lane(__m256d tx, __m256d ty, __m256d tz, __m256d intensity,
                                          __m256d nx, __m256d ny, __m256d nz, __m256d wx,
                                          __m256d wy, __m256d wz, LightTerms& terms,
                                          std::size_t j) {
    const __m256d zero = _mm256_setzero_pd();
    const __m256d one = _mm256_set1_pd(1.0);
    // Only the sign bit is set, so XOR with it negates exactly; subtracting from zero would turn
    // +0 into +0 instead of -0.
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d floor = _mm256_set1_pd(shading::kLightDistanceFloor);
    const __m256d cap = _mm256_set1_pd(shading::kFalloffCap);

    __m256d d2 = dot4(tx, ty, tz, tx, ty, tz);
    // The unordered "not greater than" predicate is true for NaN, matching the negated test in
    // light_terms_one.
    d2 = replace_where(d2, floor, _mm256_cmp_pd(d2, floor, _CMP_NGT_UQ));
    const __m256d dist = _mm256_sqrt_pd(d2);
    const __m256d r = _mm256_div_pd(one, dist);
    const __m256d ldx = _mm256_mul_pd(tx, r);
    const __m256d ldy = _mm256_mul_pd(ty, r);
    const __m256d ldz = _mm256_mul_pd(tz, r);
    __m256d a = _mm256_div_pd(intensity, d2);
    a = replace_where(a, cap, _mm256_cmp_pd(a, cap, _CMP_NLT_UQ));
    __m256d diff = dot4(nx, ny, nz, ldx, ldy, ldz);
    diff = replace_where(diff, zero, _mm256_cmp_pd(diff, zero, _CMP_NGT_UQ));

    // normalize(reflect(negate(ld), normal)), then its dot with the negated view.
    const __m256d vx = _mm256_xor_pd(ldx, sign);
    const __m256d vy = _mm256_xor_pd(ldy, sign);
    const __m256d vz = _mm256_xor_pd(ldz, sign);
    // Reflection is v - n * k with k = 2 * dot(v, n). For n = (0, 0, 1) and ld = (0.6, 0, 0.8), v
    // is (-0.6, 0, -0.8), k is -1.6 and the mirrored direction is (-0.6, 0, 0.8).
    const __m256d k = _mm256_mul_pd(_mm256_set1_pd(2.0), dot4(vx, vy, vz, nx, ny, nz));
    const __m256d mx = _mm256_sub_pd(vx, _mm256_mul_pd(nx, k));
    const __m256d my = _mm256_sub_pd(vy, _mm256_mul_pd(ny, k));
    const __m256d mz = _mm256_sub_pd(vz, _mm256_mul_pd(nz, k));
    const __m256d len = _mm256_sqrt_pd(dot4(mx, my, mz, mx, my, mz));
    // Marks lanes too short to normalise. Their division may give infinity or NaN, but the and-not
    // below clears those lanes to +0. A NaN length compares false here and is carried on to sd.
    const __m256d degenerate =
        _mm256_cmp_pd(len, _mm256_set1_pd(kNormalizeThreshold), _CMP_LE_OQ);
    const __m256d rm = _mm256_div_pd(one, len);
    const __m256d ux = _mm256_andnot_pd(degenerate, _mm256_mul_pd(mx, rm));
    const __m256d uy = _mm256_andnot_pd(degenerate, _mm256_mul_pd(my, rm));
    const __m256d uz = _mm256_andnot_pd(degenerate, _mm256_mul_pd(mz, rm));
    __m256d sd = dot4(ux, uy, uz, wx, wy, wz);
    // Negative values, -0 and NaN all become +0, the lower bound that highlight_is_specular counts
    // on.
    sd = replace_where(sd, zero, _mm256_cmp_pd(sd, zero, _CMP_NGT_UQ));

    // Each store writes lanes j to j + 3, so j may be at most kLightBlock - 4.
    _mm256_storeu_pd(&terms.ld_x[j], ldx);
    _mm256_storeu_pd(&terms.ld_y[j], ldy);
    _mm256_storeu_pd(&terms.ld_z[j], ldz);
    _mm256_storeu_pd(&terms.unblocked_limit[j],
                     _mm256_sub_pd(dist, _mm256_set1_pd(shading::kShadowTolerance)));
    _mm256_storeu_pd(&terms.falloff[j], a);
    _mm256_storeu_pd(&terms.diff[j], diff);
    _mm256_storeu_pd(&terms.sd[j], sd);
}

// Four lights from light on, at one point.
TAVELORN_AVX2 void light_terms_four_lane(const LightArrays& lights, std::size_t light,
                                         Vec3 point, Vec3 normal, Vec3 view_direction,
                                         LightTerms& terms, std::size_t j) {
    // Loads entries light to light + 3, which must all lie inside the padded arrays.
    const __m256d tx =
        _mm256_sub_pd(_mm256_loadu_pd(&lights.x[light]), _mm256_set1_pd(point.x));
    const __m256d ty =
        _mm256_sub_pd(_mm256_loadu_pd(&lights.y[light]), _mm256_set1_pd(point.y));
    const __m256d tz =
        _mm256_sub_pd(_mm256_loadu_pd(&lights.z[light]), _mm256_set1_pd(point.z));
    const Vec3 w = negate(view_direction);
    terms_four_lane(tx, ty, tz, _mm256_loadu_pd(&lights.intensity[light]),
                    _mm256_set1_pd(normal.x), _mm256_set1_pd(normal.y),
                    _mm256_set1_pd(normal.z), _mm256_set1_pd(w.x), _mm256_set1_pd(w.y),
                    _mm256_set1_pd(w.z), terms, j);
}

// One light at four points.
TAVELORN_AVX2 void light_terms_four_points_lane(const LightArrays& lights, std::size_t light,
                                                const HitPoints& hits, LightTerms& terms) {
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d tx = _mm256_sub_pd(_mm256_set1_pd(lights.x[light]), _mm256_loadu_pd(hits.px));
    const __m256d ty = _mm256_sub_pd(_mm256_set1_pd(lights.y[light]), _mm256_loadu_pd(hits.py));
    const __m256d tz = _mm256_sub_pd(_mm256_set1_pd(lights.z[light]), _mm256_loadu_pd(hits.pz));
    // The light's values are repeated in every lane while normals and views differ per lane.
    // Writing starts at lane 0, so lanes 4 to 7 of terms keep their old contents.
    terms_four_lane(tx, ty, tz, _mm256_set1_pd(lights.intensity[light]),
                    _mm256_loadu_pd(hits.nx), _mm256_loadu_pd(hits.ny),
                    _mm256_loadu_pd(hits.nz), _mm256_xor_pd(_mm256_loadu_pd(hits.vx), sign),
                    _mm256_xor_pd(_mm256_loadu_pd(hits.vy), sign),
                    _mm256_xor_pd(_mm256_loadu_pd(hits.vz), sign), terms, 0);
}

}  // namespace

#endif

void light_terms(const LightArrays& lights, std::size_t first, std::size_t count, Vec3 point,
                 Vec3 normal, Vec3 view_direction, LightTerms& terms) {
    std::size_t j = 0;
#if TAVELORN_FOUR_LANES
    // With count 6, two passes fill lanes 0 to 7, the last two from padding or unrequested lights;
    // with count 5, one pass runs and lane 4 is left for the loop below. As first is a multiple of
    // kLightBlock, the loads stay within one block.
    if (lights.four_lanes) {
        // Two or more lanes left: four at once, reading the padding past the last light.
        for (; j + 2 <= count; j += 4) {
            light_terms_four_lane(lights, first + j, point, normal, view_direction, terms, j);
        }
        if (j >= count) return;
    }
#endif
    // Takes the single light left over by the four-lane loop, or all of them from lane 0 when that
    // loop did not run.
    for (; j < count; ++j) {
        light_terms_one(lights, first + j, point, normal, view_direction, terms, j);
    }
}

void light_terms_four_points(const LightArrays& lights, std::size_t light,
                             const HitPoints& hits, LightTerms& terms) {
#if TAVELORN_FOUR_LANES
    // No padding is read here, since a single light entry is broadcast, so any valid light index
    // will do.
    if (lights.four_lanes) {
        light_terms_four_points_lane(lights, light, hits, terms);
        return;
    }
#endif
    for (std::size_t j = 0; j < 4; ++j) {
        light_terms_one(lights, light, {hits.px[j], hits.py[j], hits.pz[j]},
                        {hits.nx[j], hits.ny[j], hits.nz[j]},
                        {hits.vx[j], hits.vy[j], hits.vz[j]}, terms, j);
    }
}

}  // namespace tavelorn
