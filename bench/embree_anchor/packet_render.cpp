/*
 * Renders the frame in packets of eight neighbouring pixels, using Embree for the spheres and
 * local code for the planes and the shading. Threads claim rows from a shared counter, and each
 * has its own PacketRenderer, so the scene is shared read-only and the written bytes do not
 * overlap. A packet goes through up to four rounds: find the nearest hits, add up the lights, then
 * either end a lane's chain or turn its ray into the reflection. The stored colours are blended
 * from the last hit back to the first before they become bytes.
 */
#include "packet_render.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>
#include <thread>

#ifndef __AVX__
#error "the anchor shades eight float lanes with AVX; build it on a processor that has AVX"
#endif

namespace anchor {

namespace {

constexpr int kLanes = 8;
// Reflections allowed after the camera ray, so depth runs from 0 to 3 and a chain has at most four
// hits.
constexpr int kMaxDepth = 3;
constexpr float kMinHitDistance = 0.0001f;
constexpr float kParallelLimit = 0.0001f;
constexpr float kNormalizeThreshold = 0.0001f;
constexpr float kSurfaceOffset = 0.0004f;
constexpr float kShadowTolerance = 0.0001f;
constexpr float kFalloffCap = 1.5f;
constexpr float kInfinity = std::numeric_limits<float>::infinity();

struct V3 {
    float x, y, z;
};

V3 add(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 scale(V3 v, float s) { return {v.x * s, v.y * s, v.z * s}; }
V3 negate(V3 v) { return {-v.x, -v.y, -v.z}; }
V3 load(const float* p) { return {p[0], p[1], p[2]}; }
float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// A vector no longer than the threshold becomes zero instead of being divided by a tiny length, so
// callers must expect a zero result.
V3 normalize(V3 v) {
    const float len = std::sqrt(dot(v, v));
    if (len <= kNormalizeThreshold) return {0.0f, 0.0f, 0.0f};
    return scale(v, 1.0f / len);
}

// Needs a unit n. For example, v = (1, 0, -1) and n = (0, 0, 1) have dot product -1 and give (1,
// 0, 1).
V3 reflect(V3 v, V3 n) { return sub(v, scale(n, 2.0f * dot(v, n))); }

// A NaN fails both comparisons and passes through unchanged; channel_to_byte deals with it.
float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
V3 clamp01(V3 c) { return {clamp01(c.x), clamp01(c.y), clamp01(c.z)}; }

// Eight lanes of float in one AVX register: the per-light shading runs for the whole
// packet at once (the target is built for this processor, see bench/CMakeLists.txt).
using F8 = __m256;

// The aligned AVX loads and stores need 32-byte addresses. Each array is exactly 32 bytes long, so
// aligning the struct aligns y and z as well.
struct alignas(32) Lanes3 {
    float x[kLanes];
    float y[kLanes];
    float z[kLanes];
};

struct F8x3 {
    F8 x, y, z;
};

F8 splat(float v) { return _mm256_set1_ps(v); }
F8x3 load(const Lanes3& v) {
    return {_mm256_load_ps(v.x), _mm256_load_ps(v.y), _mm256_load_ps(v.z)};
}
F8x3 splat3(const float* p) { return {splat(p[0]), splat(p[1]), splat(p[2])}; }
F8x3 sub(F8x3 a, F8x3 b) {
    return {_mm256_sub_ps(a.x, b.x), _mm256_sub_ps(a.y, b.y), _mm256_sub_ps(a.z, b.z)};
}
F8x3 scale(F8x3 v, F8 s) {
    return {_mm256_mul_ps(v.x, s), _mm256_mul_ps(v.y, s), _mm256_mul_ps(v.z, s)};
}
F8 dot(F8x3 a, F8x3 b) {
    return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(a.x, b.x), _mm256_mul_ps(a.y, b.y)),
                         _mm256_mul_ps(a.z, b.z));
}
// where(mask, a, b): a in the lanes the mask sets, b elsewhere.
F8 where(F8 mask, F8 a, F8 b) { return _mm256_blendv_ps(b, a, mask); }
// Ordered comparisons: a lane holding a NaN compares false here and in less, so where() then takes
// its second value.
F8 greater(F8 a, F8 b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
F8 less(F8 a, F8 b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }

// Halves round up, as our renderer's round() does for these non-negative values (up to
// the float sum v + 0.5 itself rounding); a NaN gives 0.
std::uint8_t channel_to_byte(float c) {
    // The square root brightens dark values before rounding: 0.25 becomes 0.5 * 255 + 0.5 = 128.
    // An input of 1 gives 255.5, which is cut to 255 below.
    const float v = std::sqrt(clamp01(c)) * 255.0f + 0.5f;
    if (!(v >= 0.0f)) return 0;
    return static_cast<std::uint8_t>(std::min(v, 255.0f));
}

// Expects a unit direction, so that t runs from 0 straight down to 1 straight up. A level ray has
// t = 0.5 and gets (0.19, 0.31, 0.515).
V3 sky(V3 d) {
    const float t = (d.z + 1.0f) * 0.5f;
    const float u = 1.0f - t;
    return {t * 0.34f + u * 0.04f, t * 0.55f + u * 0.07f, t * 0.9f + u * 0.13f};
}

// The plane test of our renderer in float: +inf when the ray misses.
float plane_distance(const FloatPlane& plane, V3 o, V3 d) {
    const V3 n = load(plane.normal);
    // Nearly parallel rays are rejected before the division. Otherwise, from height 6 over the
    // plane z = 0 with d.z = -0.6, t = -6 / -0.6 = 10. Planes behind the origin give a negative t
    // and count as missed.
    const float denom = dot(d, n);
    if (std::fabs(denom) < kParallelLimit) return kInfinity;
    const float t = dot(sub(load(plane.point), o), n) / denom;
    return t > kMinHitDistance ? t : kInfinity;
}

// The planes stay out of the library's hierarchy (an unbounded box helps no one): each
// ray tests them first and hands the nearest distance to the library as its far limit,
// which also prunes the sphere walk. A sphere at exactly that distance still wins. A
// shadow ray that a plane blocks is not handed to the library at all.
struct PlaneHit {
    float t = kInfinity;
    int index = -1;
};

PlaneHit nearest_plane(const std::vector<FloatPlane>& planes, V3 o, V3 d) {
    PlaneHit best;
    for (std::size_t i = 0; i < planes.size(); ++i) {
        const float t = plane_distance(planes[i], o, d);
        // Strictly less, so the earlier of two equally distant planes is kept, and an infinite
        // distance leaves index at -1.
        if (t < best.t) best = {t, static_cast<int>(i)};
    }
    return best;
}

// One pixel's chain of rays: the local colour and reflectivity of each reflecting hit,
// and the colour that ends the chain (sky, or a hit that reflects no further).
struct Path {
    V3 local[kMaxDepth];
    float reflectivity[kMaxDepth];
    int reflections = 0;
    V3 tail{};
};

// Works from the last reflection back to the first, because each blend needs the colour seen in
// the mirror. A tail of 0.8 behind a hit with local colour 0.5 and reflectivity 0.3 gives 0.8 *
// 0.3 + 0.5 * 0.7 = 0.59. Without reflections the tail is returned as it is.
V3 resolve(const Path& path) {
    V3 c = path.tail;
    for (int d = path.reflections - 1; d >= 0; --d) {
        const float k = path.reflectivity[d];
        c = clamp01(add(scale(c, k), scale(path.local[d], 1.0f - k)));
    }
    return c;
}

// Holds the working state of one packet and reuses it for the next, so an instance must not be
// shared between threads. Lane l stays with pixel x0 + l through all rounds; a lane whose chain
// has ended is switched off, not refilled.
class PacketRenderer {
  public:
    explicit PacketRenderer(const EmbreeScene& scene) : scene_(scene) {}

    // Pixels x0 .. x0 + count - 1 of row y into out (3 bytes each).
    void render(std::uint64_t y, std::uint64_t x0, int count, std::uint8_t* out) {
        const FloatCamera& camera = scene_.camera();
        // The 0.5 aims at the pixel's centre. Row 0 of 360 gives 1 - 1/360, about 0.997, so the
        // first row is the top of the image.
        const float row_y =
            1.0f - (2.0f * (static_cast<float>(y) + 0.5f)) / static_cast<float>(camera.height);
        for (int l = 0; l < kLanes; ++l) {
            active_[l] = l < count;
            // The path is left over from the previous packet; resetting the count is enough, since
            // the round that ends a chain sets its tail.
            paths_[l].reflections = 0;
            if (!active_[l]) continue;
            const float px = ((2.0f * (static_cast<float>(x0 + l) + 0.5f)) /
                                  static_cast<float>(camera.width) -
                              1.0f) *
                             camera.aspect_ratio;
            origin_[l] = load(camera.origin);
            // The camera looks along +x with z up. Image x grows to the right, which is -y, hence
            // the minus sign.
            direction_[l] =
                normalize({1.0f, -(px * camera.fov_scale), row_y * camera.fov_scale});
        }
        for (int depth = 0; depth <= kMaxDepth; ++depth) {
            if (!trace_packet(depth)) break;
        }
        for (int l = 0; l < count; ++l) {
            const V3 c = resolve(paths_[l]);
            out[3 * l] = channel_to_byte(c.x);
            out[3 * l + 1] = channel_to_byte(c.y);
            out[3 * l + 2] = channel_to_byte(c.z);
        }
    }

  private:
    // Finds and shades the hits of the active rays; returns whether any ray reflects on.
    bool trace_packet(int depth) {
        // Left uninitialised: just the active lanes are filled in, and the valid mask tells Embree
        // to skip the others.
        alignas(32) RTCRayHit8 packet;
        alignas(32) int valid[kLanes];
        PlaneHit plane_hits[kLanes];
        bool any = false;
        for (int l = 0; l < kLanes; ++l) {
            // Embree's convention for packet masks: -1 traces the lane, 0 ignores it.
            valid[l] = active_[l] ? -1 : 0;
            if (!active_[l]) continue;
            any = true;
            plane_hits[l] = nearest_plane(scene_.planes(), origin_[l], direction_[l]);
            set_ray(packet.ray, l, origin_[l], direction_[l], kMinHitDistance, plane_hits[l].t);
            // Embree writes the hit fields when it finds something, so this marker must be set
            // before the call for a miss to be recognised.
            packet.hit.geomID[l] = RTC_INVALID_GEOMETRY_ID;
        }
        if (!any) return false;
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        // Camera rays of one packet run close together, while reflected rays scatter. The flag is
        // a hint for the traversal and does not change which hits are found.
        context.flags = depth == 0 ? RTC_INTERSECT_CONTEXT_FLAG_COHERENT
                                   : RTC_INTERSECT_CONTEXT_FLAG_INCOHERENT;
        rtcIntersect8(valid, scene_.handle(), &context, &packet);

        for (int l = 0; l < kLanes; ++l) {
            if (!active_[l]) continue;
            const V3 o = origin_[l];
            const V3 d = direction_[l];
            // Tested before the plane, because the plane's distance was the ray's far limit: a
            // sphere reported here is at least as near.
            if (packet.hit.geomID[l] != RTC_INVALID_GEOMETRY_ID) {
                // Embree replaces the far limit with the distance of the hit.
                const float t = packet.ray.tfar[l];
                const std::uint32_t sphere = packet.hit.primID[l];
                point_[l] = add(o, scale(d, t));
                normal_[l] = normalize(sub(point_[l], load(&scene_.spheres()[4 * sphere])));
                material_[l] = &scene_.materials()[sphere];
            } else if (plane_hits[l].index >= 0) {
                const FloatPlane& plane = scene_.planes()[plane_hits[l].index];
                const V3 n = load(plane.normal);
                point_[l] = add(o, scale(d, plane_hits[l].t));
                // Turns the plane's normal against the ray, so that both sides of a plane are lit
                // and the offset below stays on the viewer's side.
                normal_[l] = dot(d, n) < 0.0f ? n : negate(n);
                material_[l] = &scene_.materials()[plane.object];
            } else {
                paths_[l].tail = sky(d);
                active_[l] = false;
                continue;
            }
            // Shadow rays and the reflected ray both start here, slightly off the surface, so that
            // they do not hit it again at once.
            offset_origin_[l] = add(point_[l], scale(normal_[l], kSurfaceOffset));
        }
        // Rearranges the hits so that AVX can load one coordinate for all eight lanes. Finished
        // lanes get zeros and neutral factors: they still pass through the arithmetic, and
        // hit_mask_ keeps them from casting shadow rays.
        for (int l = 0; l < kLanes; ++l) {
            hit_mask_[l] = active_[l] ? -1 : 0;
            const V3 p = active_[l] ? point_[l] : V3{0.0f, 0.0f, 0.0f};
            const V3 n = active_[l] ? normal_[l] : V3{0.0f, 0.0f, 0.0f};
            const V3 o = active_[l] ? offset_origin_[l] : V3{0.0f, 0.0f, 0.0f};
            hit_point_.x[l] = p.x, hit_point_.y[l] = p.y, hit_point_.z[l] = p.z;
            hit_normal_.x[l] = n.x, hit_normal_.y[l] = n.y, hit_normal_.z[l] = n.z;
            hit_origin_.x[l] = o.x, hit_origin_.y[l] = o.y, hit_origin_.z[l] = o.z;
            view_.x[l] = -direction_[l].x;
            view_.y[l] = -direction_[l].y;
            view_.z[l] = -direction_[l].z;
            shininess_[l] = active_[l] ? material_[l]->shininess : 1.0f;
            specular_factor_[l] = active_[l] ? material_[l]->specular : 0.0f;
            // The light that reaches a hit even in full shadow. The sums start again here in each
            // round, and shade_light adds to them.
            diffuse_.x[l] = 0.09f, diffuse_.y[l] = 0.09f, diffuse_.z[l] = 0.11f;
            specular_.x[l] = 0.0f, specular_.y[l] = 0.0f, specular_.z[l] = 0.0f;
        }
        for (const FloatLight& light : scene_.lights()) shade_light(light, depth);

        bool reflects = false;
        for (int l = 0; l < kLanes; ++l) {
            if (!active_[l]) continue;
            const FloatMaterial& m = *material_[l];
            // The material's colour tints the diffuse sum but not the highlights, which keep the
            // light's colour.
            const V3 local = {m.color[0] * diffuse_.x[l] + specular_.x[l],
                              m.color[1] * diffuse_.y[l] + specular_.y[l],
                              m.color[2] * diffuse_.z[l] + specular_.z[l]};
            // At the last depth even a mirror ends here, with its full local colour as the tail.
            // This also keeps the index into the path's three-entry arrays at 2 or below.
            if (depth == kMaxDepth || m.reflectivity <= 0.0f) {
                paths_[l].tail = clamp01(local);
                active_[l] = false;
                continue;
            }
            Path& path = paths_[l];
            path.local[path.reflections] = local;
            path.reflectivity[path.reflections] = m.reflectivity;
            ++path.reflections;
            // Must follow the shading, which needs the incoming direction for the highlight.
            direction_[l] = normalize(reflect(direction_[l], normal_[l]));
            origin_[l] = offset_origin_[l];
            reflects = true;
        }
        return reflects;
    }

    // Adds one light's terms to every hit of the packet it reaches, eight lanes at a time.
    // The weights come first, so that a light adding nothing at a hit (behind it and
    // without a highlight, or of intensity 0) casts no shadow ray there.
    void shade_light(const FloatLight& light, int depth) {
        alignas(32) RTCRay8 shadows;
        alignas(32) float highlight[kLanes];
        const F8 one = splat(1.0f);
        const F8 zero = _mm256_setzero_ps();
        const F8x3 p = load(hit_point_);
        const F8x3 n = load(hit_normal_);
        const F8x3 to_light = sub(splat3(light.position), p);
        // Distances below 1 count as 1, which avoids a division by zero at the light itself. Then
        // ld is shorter than a unit vector, but ld * dist still equals to_light, so the shadow
        // limit stays correct.
        F8 d2 = dot(to_light, to_light);
        d2 = where(greater(d2, one), d2, one);
        const F8 dist = _mm256_sqrt_ps(d2);
        const F8x3 ld = scale(to_light, _mm256_div_ps(one, dist));
        // Inverse-square falloff with a cap: intensity 900 at distance 30 gives 1, while at
        // distance 20 it gives 2.25 and is cut to 1.5.
        F8 a = _mm256_div_ps(splat(light.intensity), d2);
        a = where(less(a, splat(kFalloffCap)), a, splat(kFalloffCap));
        F8 diff = dot(n, ld);
        diff = where(greater(diff, zero), diff, zero);
        // R = normalize(reflect(-ld, n)) = normalize(-ld + n * 2 (ld . n))
        const F8 k = _mm256_mul_ps(splat(2.0f), dot(ld, n));
        F8x3 r = {_mm256_sub_ps(_mm256_mul_ps(n.x, k), ld.x),
                  _mm256_sub_ps(_mm256_mul_ps(n.y, k), ld.y),
                  _mm256_sub_ps(_mm256_mul_ps(n.z, k), ld.z)};
        // The division runs in all lanes, even where the length is zero; the selection then
        // replaces those results with 0, so no infinity reaches the product.
        const F8 r_len = _mm256_sqrt_ps(dot(r, r));
        r = scale(r, where(greater(r_len, splat(kNormalizeThreshold)),
                           _mm256_div_ps(one, r_len), zero));
        F8 sd = dot(r, load(view_));
        sd = where(greater(sd, zero), sd, zero);
        // AVX has no power instruction, so the lanes are stored and handled one at a time. A
        // cosine of 0.99 with shininess 72 and factor 0.65 gives about 0.485 * 0.65 = 0.315.
        _mm256_store_ps(highlight, sd);
        // pow(0, y) is 0 for the shininess range (y >= 1): no call where the highlight
        // is known to be zero.
        for (int l = 0; l < kLanes; ++l) {
            const float s = highlight[l];
            highlight[l] = s > 0.0f && specular_factor_[l] != 0.0f
                               ? std::pow(s, shininess_[l]) * specular_factor_[l]
                               : 0.0f;
        }
        const F8 wd = _mm256_mul_ps(a, diff);
        const F8 ws = _mm256_mul_ps(a, _mm256_load_ps(highlight));
        // The unordered comparison is true for a NaN, so such a weight counts as adding something.
        const F8 adds = _mm256_or_ps(_mm256_cmp_ps(wd, zero, _CMP_NEQ_UQ),
                                     _mm256_cmp_ps(ws, zero, _CMP_NEQ_UQ));
        F8 valid = _mm256_and_ps(
            _mm256_castsi256_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(hit_mask_))),
            adds);
        if (_mm256_movemask_ps(valid) == 0) return;

        // Ends the ray just before the light, so that a surface at or beyond the light casts no
        // shadow. Since dist is at least 1, the limit stays positive, which the test after the
        // occlusion call relies on.
        const F8 limit = _mm256_sub_ps(dist, splat(kShadowTolerance));
        const F8x3 o = load(hit_origin_);
        for (const FloatPlane& plane : scene_.planes()) {
            const F8x3 pn = splat3(plane.normal);
            const F8 denom = dot(ld, pn);
            // Divides before checking for parallel rays. An infinity or NaN from a zero
            // denominator is discarded below, because blocks also requires abs_denom to reach the
            // limit.
            const F8 t = _mm256_div_ps(dot(sub(splat3(plane.point), o), pn), denom);
            // Negative zero has just its sign bit set, so the and-not clears the sign and leaves
            // the absolute value.
            const F8 abs_denom = _mm256_andnot_ps(splat(-0.0f), denom);
            const F8 blocks = _mm256_and_ps(
                _mm256_cmp_ps(abs_denom, splat(kParallelLimit), _CMP_GE_OQ),
                _mm256_and_ps(greater(t, splat(kMinHitDistance)), less(t, limit)));
            valid = _mm256_andnot_ps(blocks, valid);
        }
        if (_mm256_movemask_ps(valid) == 0) return;

        _mm256_store_ps(shadows.org_x, o.x);
        _mm256_store_ps(shadows.org_y, o.y);
        _mm256_store_ps(shadows.org_z, o.z);
        _mm256_store_ps(shadows.dir_x, ld.x);
        _mm256_store_ps(shadows.dir_y, ld.y);
        _mm256_store_ps(shadows.dir_z, ld.z);
        _mm256_store_ps(shadows.tnear, splat(kMinHitDistance));
        _mm256_store_ps(shadows.tfar, limit);
        _mm256_store_ps(shadows.time, zero);
        for (int l = 0; l < kLanes; ++l) {
            shadows.mask[l] = 0xFFFFFFFFu;
            shadows.id[l] = static_cast<unsigned>(l);
            shadows.flags[l] = 0;
        }
        alignas(32) int valid_lanes[kLanes];
        // A set lane is all ones, which read as an integer is the -1 Embree expects.
        _mm256_store_si256(reinterpret_cast<__m256i*>(valid_lanes), _mm256_castps_si256(valid));
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        context.flags = depth == 0 ? RTC_INTERSECT_CONTEXT_FLAG_COHERENT
                                   : RTC_INTERSECT_CONTEXT_FLAG_INCOHERENT;
        rtcOccluded8(valid_lanes, scene_.handle(), &context, &shadows);

        // The library marks an occluded ray by setting its far limit to -inf.
        const F8 lit =
            _mm256_and_ps(valid, _mm256_cmp_ps(_mm256_load_ps(shadows.tfar), zero, _CMP_GE_OQ));
        const F8 wd_lit = where(lit, wd, zero);
        const F8 ws_lit = where(lit, ws, zero);
        float* const diffuse[3] = {diffuse_.x, diffuse_.y, diffuse_.z};
        float* const specular[3] = {specular_.x, specular_.y, specular_.z};
        for (int c = 0; c < 3; ++c) {
            const F8 color = splat(light.color[c]);
            _mm256_store_ps(diffuse[c], _mm256_add_ps(_mm256_load_ps(diffuse[c]),
                                                      _mm256_mul_ps(wd_lit, color)));
            _mm256_store_ps(specular[c], _mm256_add_ps(_mm256_load_ps(specular[c]),
                                                       _mm256_mul_ps(ws_lit, color)));
        }
    }

    // Fills one lane completely, since the packet starts uninitialised. The mask has all bits set
    // so that no geometry is filtered out.
    static void set_ray(RTCRay8& rays, int l, V3 o, V3 d, float tnear, float tfar) {
        rays.org_x[l] = o.x;
        rays.org_y[l] = o.y;
        rays.org_z[l] = o.z;
        rays.dir_x[l] = d.x;
        rays.dir_y[l] = d.y;
        rays.dir_z[l] = d.z;
        rays.tnear[l] = tnear;
        rays.tfar[l] = tfar;
        rays.time[l] = 0.0f;
        rays.mask[l] = 0xFFFFFFFFu;
        rays.id[l] = static_cast<unsigned>(l);
        rays.flags[l] = 0;
    }

    // Held by reference, so the scene must outlive the renderer.
    const EmbreeScene& scene_;
    bool active_[kLanes] = {};
    V3 origin_[kLanes] = {};
    V3 direction_[kLanes] = {};
    V3 point_[kLanes] = {};
    V3 normal_[kLanes] = {};
    V3 offset_origin_[kLanes] = {};
    // The packet's hits, lane by lane, for the eight-lane shading.
    alignas(32) int hit_mask_[kLanes] = {};
    Lanes3 hit_point_ = {};
    Lanes3 hit_normal_ = {};
    Lanes3 hit_origin_ = {};
    Lanes3 view_ = {};
    alignas(32) float shininess_[kLanes] = {};
    alignas(32) float specular_factor_[kLanes] = {};
    Lanes3 diffuse_ = {};
    Lanes3 specular_ = {};
    // Points into the scene's materials without owning them; an entry is current just for lanes
    // that hit something in this round.
    const FloatMaterial* material_[kLanes] = {};
    Path paths_[kLanes];
};

}  // namespace

void render_frame(const EmbreeScene& scene, unsigned threads, std::span<std::uint8_t> frame) {
    const std::uint64_t width = scene.camera().width;
    const std::uint64_t height = scene.camera().height;
    // Each increment hands out one row exactly once. Claiming rows singly evens out the load when
    // some cost more than others; at the end each thread takes one number past the last row and
    // stops.
    std::atomic<std::uint64_t> next_row{0};
    const auto work = [&] {
        PacketRenderer renderer(scene);
        for (std::uint64_t y = next_row++; y < height; y = next_row++) {
            std::uint8_t* row = frame.data() + y * width * 3;
            for (std::uint64_t x = 0; x < width; x += kLanes) {
                // The last packet of a row may be narrower: a width of 645 leaves 5 pixels at x =
                // 640.
                const int count = static_cast<int>(std::min<std::uint64_t>(kLanes, width - x));
                renderer.render(y, x, count, row + x * 3);
            }
        }
    };
    std::vector<std::thread> helpers;
    // Counts from 1 because the calling thread works too, so 0 or 1 threads means no helpers.
    for (unsigned i = 1; i < threads; ++i) helpers.emplace_back(work);
    work();
    // The helpers use this function's locals by reference, so they must finish before it returns.
    for (std::thread& helper : helpers) helper.join();
}

}  // namespace anchor
