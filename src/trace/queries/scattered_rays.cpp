#include "trace/queries/scattered_rays.h"

#include "trace/lanes/four_lanes.h"
#include "trace/picture/intersect.h"

#if TAVELORN_FOUR_LANES
#include "trace/queries/sphere_quad_hit.h"
#endif

namespace tavelorn {

#if TAVELORN_FOUR_LANES

namespace {

// The four rays one per lane.
struct ScatteredLanes {
    __m256d ox, oy, oz;
    __m256d dx, dy, dz;
};

TAVELORN_AVX2 inline ScatteredLanes load_rays(const Ray rays[kScatteredRays]) {
    alignas(32) double field[6][kScatteredRays];
    for (int r = 0; r < kScatteredRays; ++r) {
        field[0][r] = rays[r].origin.x;
        field[1][r] = rays[r].origin.y;
        field[2][r] = rays[r].origin.z;
        field[3][r] = rays[r].direction.x;
        field[4][r] = rays[r].direction.y;
        field[5][r] = rays[r].direction.z;
    }
    ScatteredLanes lanes;
    lanes.ox = _mm256_load_pd(field[0]);
    lanes.oy = _mm256_load_pd(field[1]);
    lanes.oz = _mm256_load_pd(field[2]);
    lanes.dx = _mm256_load_pd(field[3]);
    lanes.dy = _mm256_load_pd(field[4]);
    lanes.dz = _mm256_load_pd(field[5]);
    return lanes;
}

// plane_distance for the four rays: the mask of the lanes hit, and each one's distance in
// t.
TAVELORN_AVX2 inline __m256d plane_lanes(const ScatteredLanes& lanes, const Plane& plane,
                                         __m256d& t) {
    const __m256d nx = _mm256_set1_pd(plane.normal.x);
    const __m256d ny = _mm256_set1_pd(plane.normal.y);
    const __m256d nz = _mm256_set1_pd(plane.normal.z);
    // denom = (d.x * n.x + d.y * n.y) + d.z * n.z
    const __m256d denom =
        _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(lanes.dx, nx), _mm256_mul_pd(lanes.dy, ny)),
                      _mm256_mul_pd(lanes.dz, nz));
    const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), denom);
    const __m256d across =
        _mm256_cmp_pd(magnitude, _mm256_set1_pd(kParallelLimit), _CMP_NLT_UQ);
    if (_mm256_movemask_pd(across) == 0) return across;
    // num = ((p.x - o.x) * n.x + (p.y - o.y) * n.y) + (p.z - o.z) * n.z
    const __m256d qx = _mm256_sub_pd(_mm256_set1_pd(plane.point.x), lanes.ox);
    const __m256d qy = _mm256_sub_pd(_mm256_set1_pd(plane.point.y), lanes.oy);
    const __m256d qz = _mm256_sub_pd(_mm256_set1_pd(plane.point.z), lanes.oz);
    const __m256d num = _mm256_add_pd(
        _mm256_add_pd(_mm256_mul_pd(qx, nx), _mm256_mul_pd(qy, ny)), _mm256_mul_pd(qz, nz));
    t = _mm256_div_pd(num, denom);
    // A hit unless t <= kMinHitDistance, as in plane_distance.
    const __m256d beyond = _mm256_cmp_pd(t, _mm256_set1_pd(kMinHitDistance), _CMP_NLE_UQ);
    return _mm256_and_pd(across, beyond);
}

// sphere_distance for the four rays against the sphere in lane k of quad, as plane_lanes.
TAVELORN_AVX2 inline __m256d sphere_lanes(const ScatteredLanes& lanes, const SphereQuad& quad,
                                          int k, __m256d& t) {
    const __m256d ocx = _mm256_sub_pd(lanes.ox, _mm256_set1_pd(quad.cx[k]));
    const __m256d ocy = _mm256_sub_pd(lanes.oy, _mm256_set1_pd(quad.cy[k]));
    const __m256d ocz = _mm256_sub_pd(lanes.oz, _mm256_set1_pd(quad.cz[k]));
    // b = (ocx * dx + ocy * dy) + ocz * dz; cc = (ocx * ocx + ocy * ocy) + ocz * ocz
    const __m256d b =
        _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(ocx, lanes.dx), _mm256_mul_pd(ocy, lanes.dy)),
                      _mm256_mul_pd(ocz, lanes.dz));
    const __m256d cc =
        _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(ocx, ocx), _mm256_mul_pd(ocy, ocy)),
                      _mm256_mul_pd(ocz, ocz));
    const __m256d rr_minus_cc = _mm256_sub_pd(_mm256_set1_pd(quad.radius_sq[k]), cc);
    const __m256d disc = _mm256_add_pd(_mm256_mul_pd(b, b), rr_minus_cc);
    const __m256d met = _mm256_cmp_pd(disc, _mm256_setzero_pd(), _CMP_GE_OQ);
    if (_mm256_movemask_pd(met) == 0) return met;
    return root_lanes(b, disc, t);
}

// The best hit so far of each lane, its object index as a double (exact below 2^53).
struct BestLanes {
    __m256d distance;
    __m256d index;
};

// Takes the hits of the lanes in hit whose (t, object) comes before the lane's best.
TAVELORN_AVX2 inline void merge(BestLanes& best, __m256d hit, __m256d t,
                                std::uint32_t object_index) {
    const __m256d object = _mm256_set1_pd(static_cast<double>(object_index));
    const __m256d none = _mm256_set1_pd(static_cast<double>(kNoObject));
    const __m256d tie = _mm256_and_pd(_mm256_cmp_pd(t, best.distance, _CMP_EQ_OQ),
                                      _mm256_cmp_pd(object, best.index, _CMP_LT_OQ));
    const __m256d before =
        _mm256_or_pd(_mm256_or_pd(_mm256_cmp_pd(best.index, none, _CMP_EQ_OQ),
                                  _mm256_cmp_pd(t, best.distance, _CMP_LT_OQ)),
                     tie);
    const __m256d take = _mm256_and_pd(hit, before);
    best.distance = _mm256_blendv_pd(best.distance, t, take);
    best.index = _mm256_blendv_pd(best.index, object, take);
}

}  // namespace

TAVELORN_AVX2 void scattered_nearest_hits_four_lane(
    std::span<const Plane> planes, std::span<const std::uint32_t> plane_objects,
    const SphereBvh& bvh, const Ray rays[kScatteredRays], BvhHit best[kScatteredRays]) {
    const ScatteredLanes lanes = load_rays(rays);
    BestLanes lane_best;
    lane_best.distance =
        _mm256_set_pd(best[3].distance, best[2].distance, best[1].distance, best[0].distance);
    lane_best.index =
        _mm256_set_pd(best[3].object, best[2].object, best[1].object, best[0].object);
    for (std::size_t i = 0; i < planes.size(); ++i) {
        __m256d t = _mm256_setzero_pd();
        const __m256d hit = plane_lanes(lanes, planes[i], t);
        merge(lane_best, hit, t, plane_objects[i]);
    }
    const std::span<const SphereQuad> quads = bvh.quads();
    const std::uint32_t* objects = bvh.quad_objects().data();
    for (std::size_t quad = 0; quad < quads.size(); ++quad) {
        for (int k = 0; k < 4; ++k) {
            const std::uint32_t object = objects[4 * quad + k];
            if (object == kNoObject) continue;
            __m256d t = _mm256_setzero_pd();
            const __m256d hit = sphere_lanes(lanes, quads[quad], k, t);
            merge(lane_best, hit, t, object);
        }
    }
    alignas(32) double distance[kScatteredRays];
    alignas(32) double index[kScatteredRays];
    _mm256_store_pd(distance, lane_best.distance);
    _mm256_store_pd(index, lane_best.index);
    for (int r = 0; r < kScatteredRays; ++r) {
        best[r] = BvhHit{distance[r], static_cast<std::uint32_t>(index[r])};
    }
}

TAVELORN_AVX2 int scattered_blocked_four_lane(std::span<const Plane> planes,
                                              const SphereBvh& bvh,
                                              const Ray rays[kScatteredRays],
                                              const double limits[kScatteredRays],
                                              int lanes_asked) {
    const ScatteredLanes lanes = load_rays(rays);
    const __m256d limit = _mm256_loadu_pd(limits);
    int blocked = 0;
    for (const Plane& plane : planes) {
        __m256d t = _mm256_setzero_pd();
        const __m256d hit = plane_lanes(lanes, plane, t);
        blocked |= _mm256_movemask_pd(_mm256_and_pd(hit, _mm256_cmp_pd(t, limit, _CMP_LT_OQ)));
        if ((blocked & lanes_asked) == lanes_asked) return lanes_asked;
    }
    const std::span<const SphereQuad> quads = bvh.quads();
    const std::uint32_t* objects = bvh.quad_objects().data();
    for (std::size_t quad = 0; quad < quads.size(); ++quad) {
        for (int k = 0; k < 4; ++k) {
            if (objects[4 * quad + k] == kNoObject) continue;
            __m256d t = _mm256_setzero_pd();
            const __m256d hit = sphere_lanes(lanes, quads[quad], k, t);
            blocked |=
                _mm256_movemask_pd(_mm256_and_pd(hit, _mm256_cmp_pd(t, limit, _CMP_LT_OQ)));
            if ((blocked & lanes_asked) == lanes_asked) return lanes_asked;
        }
    }
    return blocked & lanes_asked;
}

#else

void scattered_nearest_hits_four_lane(std::span<const Plane>, std::span<const std::uint32_t>,
                                      const SphereBvh&, const Ray[kScatteredRays],
                                      BvhHit[kScatteredRays]) {}

int scattered_blocked_four_lane(std::span<const Plane>, const SphereBvh&,
                                const Ray[kScatteredRays], const double[kScatteredRays], int) {
    return 0;
}

#endif

}  // namespace tavelorn
