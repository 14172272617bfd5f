/*
 * Finds which shadow rays from one hit point are blocked, testing each ray against four planes or
 * four spheres at a time. plane_quads packs the planes beforehand; a query then broadcasts the
 * shared origin, works out a quad's origin part once and reuses it for the rays still open. A ray
 * leaves the open mask at its first blocker, so later quads have fewer rays to test. Where
 * four-lane code is not compiled in, the queries are stubs that return an empty mask.
 */
#include "trace/queries/few_shadows.h"

#include <bit>

#include "trace/lanes/four_lanes.h"
#include "trace/picture/intersect.h"
#include "trace/picture/shadow_packet.h"

#if TAVELORN_FOUR_LANES
#include "trace/queries/sphere_quad_hit.h"
#endif

namespace tavelorn {

std::vector<PlaneQuad> plane_quads(std::span<const Plane> planes,
                                   std::span<const std::uint32_t> objects) {
    // Rounds up: 5 planes give (5 + 3) / 4 = 2 quads, and the last three lanes of the second keep
    // their zero normals and kNoObject. objects must be at least as long as planes.
    std::vector<PlaneQuad> quads((planes.size() + 3) / 4);
    for (std::size_t i = 0; i < planes.size(); ++i) {
        PlaneQuad& quad = quads[i / 4];
        const std::size_t lane = i % 4;
        quad.px[lane] = planes[i].point.x;
        quad.py[lane] = planes[i].point.y;
        quad.pz[lane] = planes[i].point.z;
        quad.nx[lane] = planes[i].normal.x;
        quad.ny[lane] = planes[i].normal.y;
        quad.nz[lane] = planes[i].normal.z;
        quad.objects[lane] = objects[i];
    }
    return quads;
}

#if TAVELORN_FOUR_LANES

namespace {

// The planes of quad that the ray along (dx, dy, dz) hits below limit, given the quad's
// origin parts num, lane by lane as hit_plane_quad.
TAVELORN_AVX2 inline int blocking_planes(const PlaneQuad& quad, __m256d num, double dx,
                                         double dy, double dz, double limit) {
    // denom = (d.x * n.x + d.y * n.y) + d.z * n.z
    const __m256d denom =
        _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(dx), _mm256_load_pd(quad.nx)),
                                    _mm256_mul_pd(_mm256_set1_pd(dy), _mm256_load_pd(quad.ny))),
                      _mm256_mul_pd(_mm256_set1_pd(dz), _mm256_load_pd(quad.nz)));
    // -0.0 has only its sign bit set, so the andnot clears the sign and leaves |denom|.
    const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), denom);
    const __m256d across =
        _mm256_cmp_pd(magnitude, _mm256_set1_pd(kParallelLimit), _CMP_NLT_UQ);
    // With no lane across, the division is skipped.
    if (_mm256_movemask_pd(across) == 0) return 0;
    const __m256d t = _mm256_div_pd(num, denom);
    // A hit unless t <= kMinHitDistance (a NaN t counts, as in plane_distance, but is
    // below no limit).
    const __m256d beyond = _mm256_cmp_pd(t, _mm256_set1_pd(kMinHitDistance), _CMP_NLE_UQ);
    // Strict and ordered: a hit exactly at limit does not block, and a NaN t compares false.
    const __m256d below = _mm256_cmp_pd(t, _mm256_set1_pd(limit), _CMP_LT_OQ);
    return _mm256_movemask_pd(_mm256_and_pd(_mm256_and_pd(across, beyond), below));
}

}  // namespace

namespace {

// rays may name only slots the caller has filled, since the others are uninitialised, and blockers
// needs room up to the highest ray named.
TAVELORN_AVX2 inline std::uint32_t blocked_by_planes(std::span<const PlaneQuad> quads,
                                                     const __m256d origin[3],
                                                     const FewShadowRays& shadow,
                                                     std::uint32_t rays,
                                                     std::uint32_t* blockers) {
    const __m256d ox = origin[0];
    const __m256d oy = origin[1];
    const __m256d oz = origin[2];
    std::uint32_t open = rays;
    for (const PlaneQuad& quad : quads) {
        // ((p.x - o.x) * n.x + (p.y - o.y) * n.y) + (p.z - o.z) * n.z
        const __m256d wx = _mm256_sub_pd(_mm256_load_pd(quad.px), ox);
        const __m256d wy = _mm256_sub_pd(_mm256_load_pd(quad.py), oy);
        const __m256d wz = _mm256_sub_pd(_mm256_load_pd(quad.pz), oz);
        // None of this involves a direction, so num serves every open ray in the loop below.
        const __m256d num =
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(wx, _mm256_load_pd(quad.nx)),
                                        _mm256_mul_pd(wy, _mm256_load_pd(quad.ny))),
                          _mm256_mul_pd(wz, _mm256_load_pd(quad.nz)));
        // Walks a copy of the mask, so clearing a ray from open inside the loop does not disturb
        // the iteration.
        for (std::uint32_t bits = open; bits != 0; bits &= bits - 1) {
            const int i = std::countr_zero(bits);
            const int lanes = blocking_planes(quad, num, shadow.dx[i], shadow.dy[i],
                                              shadow.dz[i], shadow.limit[i]);
            if (lanes == 0) continue;
            // The lowest set lane is the earliest plane in list order: lanes 0b1100 gives lane 2.
            // As quads also go in order and a blocked ray is dropped, the blocker is the first
            // plane in the list below the limit, not necessarily the nearest.
            blockers[i] = quad.objects[std::countr_zero(static_cast<unsigned>(lanes))];
            open &= ~packet_bit(i);
        }
        if (open == 0) break;
    }
    // Rays asked for and no longer open: rays 0b1011 with open 0b0010 left gives 0b1001.
    return rays & ~open;
}

// The same open-mask scheme as blocked_by_planes, over the sphere quads in storage order and
// without box tests.
TAVELORN_AVX2 inline std::uint32_t blocked_in_scan(const SphereBvh& bvh,
                                                   const __m256d origin[3],
                                                   const FewShadowRays& shadow,
                                                   std::uint32_t rays,
                                                   std::uint32_t* blockers) {
    const std::span<const SphereQuad> quads = bvh.quads();
    const std::uint32_t* objects = bvh.quad_objects().data();
    std::uint32_t open = rays;
    for (std::size_t quad = 0; quad < quads.size() && open != 0; ++quad) {
        const QuadFromOrigin q = quad_from_origin(quads[quad], origin);
        for (std::uint32_t bits = open; bits != 0; bits &= bits - 1) {
            const int i = std::countr_zero(bits);
            const int lanes =
                blocking_lanes(q, shadow.dx[i], shadow.dy[i], shadow.dz[i], shadow.limit[i]);
            if (lanes == 0) continue;
            // quad_objects is flat, four entries to a quad: lane 2 of quad 3 is entry 14.
            blockers[i] = objects[4 * quad + std::countr_zero(static_cast<unsigned>(lanes))];
            open &= ~packet_bit(i);
        }
    }
    return rays & ~open;
}

TAVELORN_AVX2 inline void broadcast(Vec3 o, __m256d origin[3]) {
    origin[0] = _mm256_set1_pd(o.x);
    origin[1] = _mm256_set1_pd(o.y);
    origin[2] = _mm256_set1_pd(o.z);
}

}  // namespace

TAVELORN_AVX2 std::uint32_t few_blocked_by_planes_four_lane(std::span<const PlaneQuad> quads,
                                                            const FewShadowRays& shadow,
                                                            std::uint32_t rays,
                                                            std::uint32_t* blockers) {
    __m256d origin[3];
    broadcast(shadow.origin, origin);
    return blocked_by_planes(quads, origin, shadow, rays, blockers);
}

TAVELORN_AVX2 std::uint32_t few_blocked_in_quads_four_lane(std::span<const PlaneQuad> quads,
                                                           const SphereBvh& bvh,
                                                           const FewShadowRays& shadow,
                                                           std::uint32_t rays,
                                                           std::uint32_t* blockers) {
    __m256d origin[3];
    broadcast(shadow.origin, origin);
    const std::uint32_t by_plane = blocked_by_planes(quads, origin, shadow, rays, blockers);
    // Only rays no plane blocked go on to the spheres, so the blockers already written for planes
    // are not overwritten and the two masks joined below are disjoint.
    const std::uint32_t open = rays & ~by_plane;
    if (open == 0) return by_plane;
    return by_plane | blocked_in_scan(bvh, origin, shadow, open, blockers);
}

#else

// Keeps callers linking in builds without four lanes. The 0 is no answer about the scene, which is
// why callers must check four_lane_supported() first.
std::uint32_t few_blocked_by_planes_four_lane(std::span<const PlaneQuad>, const FewShadowRays&,
                                              std::uint32_t, std::uint32_t*) {
    return 0;
}

std::uint32_t few_blocked_in_quads_four_lane(std::span<const PlaneQuad>, const SphereBvh&,
                                             const FewShadowRays&, std::uint32_t,
                                             std::uint32_t*) {
    return 0;
}

#endif

}  // namespace tavelorn
