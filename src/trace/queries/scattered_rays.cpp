#include "trace/queries/scattered_rays.h"

#include "trace/lanes/four_lanes.h"
#include "trace/picture/intersect.h"

namespace tavelorn {

#if TAVELORN_FOUR_LANES

namespace {

// The four rays one per lane, and the best hit so far of each, its object index as a
// double (exact below 2^53), so that a hit is merged in lanes.
struct ScatteredLanes {
    __m256d ox, oy, oz;
    __m256d dx, dy, dz;
    __m256d distance;
    __m256d index;
};

// Takes the hits of the lanes in hit whose (t, object) comes before the lane's best.
TAVELORN_AVX2 inline void merge(ScatteredLanes& lanes, __m256d hit, __m256d t,
                                std::uint32_t object_index) {
    const __m256d object = _mm256_set1_pd(static_cast<double>(object_index));
    const __m256d none = _mm256_set1_pd(static_cast<double>(kNoObject));
    const __m256d tie = _mm256_and_pd(_mm256_cmp_pd(t, lanes.distance, _CMP_EQ_OQ),
                                      _mm256_cmp_pd(object, lanes.index, _CMP_LT_OQ));
    const __m256d before =
        _mm256_or_pd(_mm256_or_pd(_mm256_cmp_pd(lanes.index, none, _CMP_EQ_OQ),
                                  _mm256_cmp_pd(t, lanes.distance, _CMP_LT_OQ)),
                     tie);
    const __m256d take = _mm256_and_pd(hit, before);
    lanes.distance = _mm256_blendv_pd(lanes.distance, t, take);
    lanes.index = _mm256_blendv_pd(lanes.index, object, take);
}

// plane_distance for the four rays.
TAVELORN_AVX2 inline void test_plane(ScatteredLanes& lanes, const Plane& plane,
                                     std::uint32_t object) {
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
    if (_mm256_movemask_pd(across) == 0) return;
    // num = ((p.x - o.x) * n.x + (p.y - o.y) * n.y) + (p.z - o.z) * n.z
    const __m256d qx = _mm256_sub_pd(_mm256_set1_pd(plane.point.x), lanes.ox);
    const __m256d qy = _mm256_sub_pd(_mm256_set1_pd(plane.point.y), lanes.oy);
    const __m256d qz = _mm256_sub_pd(_mm256_set1_pd(plane.point.z), lanes.oz);
    const __m256d num = _mm256_add_pd(
        _mm256_add_pd(_mm256_mul_pd(qx, nx), _mm256_mul_pd(qy, ny)), _mm256_mul_pd(qz, nz));
    const __m256d t = _mm256_div_pd(num, denom);
    // A hit unless t <= kMinHitDistance, as in plane_distance.
    const __m256d beyond = _mm256_cmp_pd(t, _mm256_set1_pd(kMinHitDistance), _CMP_NLE_UQ);
    merge(lanes, _mm256_and_pd(across, beyond), t, object);
}

// sphere_distance for the four rays.
TAVELORN_AVX2 inline void test_sphere(ScatteredLanes& lanes, double cx, double cy, double cz,
                                      double radius_sq, std::uint32_t object) {
    const __m256d ocx = _mm256_sub_pd(lanes.ox, _mm256_set1_pd(cx));
    const __m256d ocy = _mm256_sub_pd(lanes.oy, _mm256_set1_pd(cy));
    const __m256d ocz = _mm256_sub_pd(lanes.oz, _mm256_set1_pd(cz));
    // b = (ocx * dx + ocy * dy) + ocz * dz; cc = (ocx * ocx + ocy * ocy) + ocz * ocz
    const __m256d b =
        _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(ocx, lanes.dx), _mm256_mul_pd(ocy, lanes.dy)),
                      _mm256_mul_pd(ocz, lanes.dz));
    const __m256d cc =
        _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(ocx, ocx), _mm256_mul_pd(ocy, ocy)),
                      _mm256_mul_pd(ocz, ocz));
    const __m256d rr_minus_cc = _mm256_sub_pd(_mm256_set1_pd(radius_sq), cc);
    const __m256d disc = _mm256_add_pd(_mm256_mul_pd(b, b), rr_minus_cc);
    const __m256d zero = _mm256_setzero_pd();
    if (_mm256_movemask_pd(_mm256_cmp_pd(disc, zero, _CMP_LT_OQ)) == 15) return;
    // A lane with disc < 0 gets NaN roots, which fail both tests below.
    const __m256d s = _mm256_sqrt_pd(disc);
    const __m256d minus_b = _mm256_xor_pd(b, _mm256_set1_pd(-0.0));  // exact sign flip
    const __m256d near_root = _mm256_sub_pd(minus_b, s);
    const __m256d far_root = _mm256_sub_pd(s, b);
    const __m256d min_distance = _mm256_set1_pd(kMinHitDistance);
    const __m256d near_ok = _mm256_cmp_pd(near_root, min_distance, _CMP_GT_OQ);
    const __m256d far_ok = _mm256_cmp_pd(far_root, min_distance, _CMP_GT_OQ);
    const __m256d t = _mm256_blendv_pd(far_root, near_root, near_ok);
    merge(lanes, _mm256_or_pd(near_ok, far_ok), t, object);
}

}  // namespace

TAVELORN_AVX2 void scattered_nearest_hits_four_lane(
    std::span<const Plane> planes, std::span<const std::uint32_t> plane_objects,
    const SphereBvh& bvh, const Ray rays[kScatteredRays], BvhHit best[kScatteredRays]) {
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
    lanes.distance =
        _mm256_set_pd(best[3].distance, best[2].distance, best[1].distance, best[0].distance);
    lanes.index = _mm256_set_pd(best[3].object, best[2].object, best[1].object, best[0].object);

    for (std::size_t i = 0; i < planes.size(); ++i)
        test_plane(lanes, planes[i], plane_objects[i]);
    const std::span<const SphereQuad> quads = bvh.quads();
    const std::uint32_t* objects = bvh.quad_objects().data();
    for (std::size_t quad = 0; quad < quads.size(); ++quad) {
        const SphereQuad& q = quads[quad];
        for (int k = 0; k < 4; ++k) {
            const std::uint32_t object = objects[4 * quad + k];
            if (object == kNoObject) continue;
            test_sphere(lanes, q.cx[k], q.cy[k], q.cz[k], q.radius_sq[k], object);
        }
    }

    alignas(32) double distance[kScatteredRays];
    alignas(32) double index[kScatteredRays];
    _mm256_store_pd(distance, lanes.distance);
    _mm256_store_pd(index, lanes.index);
    for (int r = 0; r < kScatteredRays; ++r) {
        best[r] = BvhHit{distance[r], static_cast<std::uint32_t>(index[r])};
    }
}

#else

void scattered_nearest_hits_four_lane(std::span<const Plane>, std::span<const std::uint32_t>,
                                      const SphereBvh&, const Ray[kScatteredRays],
                                      BvhHit[kScatteredRays]) {}

#endif

}  // namespace tavelorn
