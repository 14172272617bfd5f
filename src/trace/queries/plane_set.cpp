#include "trace/queries/plane_set.h"

#include <bit>

#include "trace/lanes/four_lanes.h"
#include "trace/queries/wide_traversal.h"

namespace tavelorn {
namespace {

#if TAVELORN_FOUR_LANES

// The plane test of four planes, lane by lane the operations of plane_distance: bit i of
// the result is set when plane i is hit, distance[i] its distance.
template <class Quad>
TAVELORN_AVX2 inline int hit_plane_quad(const Quad& q, const Ray& ray, double distance[4]) {
    const __m256d dx = _mm256_set1_pd(ray.direction.x);
    const __m256d dy = _mm256_set1_pd(ray.direction.y);
    const __m256d dz = _mm256_set1_pd(ray.direction.z);
    const __m256d nx = _mm256_load_pd(q.nx);
    const __m256d ny = _mm256_load_pd(q.ny);
    const __m256d nz = _mm256_load_pd(q.nz);
    // denom = (d.x * n.x + d.y * n.y) + d.z * n.z
    const __m256d denom = _mm256_add_pd(
        _mm256_add_pd(_mm256_mul_pd(dx, nx), _mm256_mul_pd(dy, ny)), _mm256_mul_pd(dz, nz));
    const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), denom);
    const __m256d across =
        _mm256_cmp_pd(magnitude, _mm256_set1_pd(kParallelLimit), _CMP_NLT_UQ);
    if (_mm256_movemask_pd(across) == 0) return 0;
    // t = ((p.x - o.x) * n.x + (p.y - o.y) * n.y) + (p.z - o.z) * n.z, over denom.
    const __m256d wx = _mm256_sub_pd(_mm256_load_pd(q.px), _mm256_set1_pd(ray.origin.x));
    const __m256d wy = _mm256_sub_pd(_mm256_load_pd(q.py), _mm256_set1_pd(ray.origin.y));
    const __m256d wz = _mm256_sub_pd(_mm256_load_pd(q.pz), _mm256_set1_pd(ray.origin.z));
    const __m256d num = _mm256_add_pd(
        _mm256_add_pd(_mm256_mul_pd(wx, nx), _mm256_mul_pd(wy, ny)), _mm256_mul_pd(wz, nz));
    const __m256d t = _mm256_div_pd(num, denom);
    // A hit unless t <= kMinHitDistance (a NaN t counts, as in plane_distance).
    const __m256d beyond = _mm256_cmp_pd(t, _mm256_set1_pd(kMinHitDistance), _CMP_NLE_UQ);
    _mm256_storeu_pd(distance, t);
    return _mm256_movemask_pd(_mm256_and_pd(across, beyond));
}

// The part of the plane test that depends on the origin alone, as hit_plane_quad forms it:
// ((p.x - o.x) * n.x + (p.y - o.y) * n.y) + (p.z - o.z) * n.z.
template <class Quad>
TAVELORN_AVX2 inline __m256d numerator_from(const Quad& q, Vec3 origin) {
    const __m256d wx = _mm256_sub_pd(_mm256_load_pd(q.px), _mm256_set1_pd(origin.x));
    const __m256d wy = _mm256_sub_pd(_mm256_load_pd(q.py), _mm256_set1_pd(origin.y));
    const __m256d wz = _mm256_sub_pd(_mm256_load_pd(q.pz), _mm256_set1_pd(origin.z));
    return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(wx, _mm256_load_pd(q.nx)),
                                       _mm256_mul_pd(wy, _mm256_load_pd(q.ny))),
                         _mm256_mul_pd(wz, _mm256_load_pd(q.nz)));
}

// The rest of hit_plane_quad for one plane (normal n, numerator num) and four rays of the
// packet side by side, from ray first on: the rays that hit it below their limits.
TAVELORN_AVX2 inline int blocked_by_plane(__m256d nx, __m256d ny, __m256d nz, __m256d num,
                                          const ShadowPacket& packet, std::size_t first) {
    // denom = (d.x * n.x + d.y * n.y) + d.z * n.z
    const __m256d denom =
        _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(packet.dx + first), nx),
                                    _mm256_mul_pd(_mm256_loadu_pd(packet.dy + first), ny)),
                      _mm256_mul_pd(_mm256_loadu_pd(packet.dz + first), nz));
    const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), denom);
    const __m256d across =
        _mm256_cmp_pd(magnitude, _mm256_set1_pd(kParallelLimit), _CMP_NLT_UQ);
    if (_mm256_movemask_pd(across) == 0) return 0;
    const __m256d t = _mm256_div_pd(num, denom);
    // A hit unless t <= kMinHitDistance (a NaN t counts, as in plane_distance, but is
    // below no limit).
    const __m256d beyond = _mm256_cmp_pd(t, _mm256_set1_pd(kMinHitDistance), _CMP_NLE_UQ);
    const __m256d below = _mm256_cmp_pd(t, _mm256_loadu_pd(packet.limit + first), _CMP_LT_OQ);
    return _mm256_movemask_pd(_mm256_and_pd(_mm256_and_pd(across, beyond), below));
}

// The planes in list order against the packet's rays four at a time: a ray leaves at the
// first plane that blocks it, which becomes its blocker.
template <class Quad>
TAVELORN_AVX2 std::uint32_t blocked_in_quads(const std::vector<Quad>& quads,
                                             const std::vector<std::uint32_t>& objects,
                                             const ShadowPacket& packet, std::uint32_t rays,
                                             std::uint32_t* blockers) {
    std::uint32_t open = rays;
    for (std::size_t quad = 0; quad < quads.size() && open != 0; ++quad) {
        const Quad& q = quads[quad];
        alignas(32) double num[4];
        _mm256_store_pd(num, numerator_from(q, packet.origin));
        for (int lane = 0; lane < 4 && open != 0; ++lane) {
            const std::uint32_t object = objects[4 * quad + lane];
            if (object == kNoObject) break;  // unused lanes come last
            const __m256d nx = _mm256_set1_pd(q.nx[lane]);
            const __m256d ny = _mm256_set1_pd(q.ny[lane]);
            const __m256d nz = _mm256_set1_pd(q.nz[lane]);
            const __m256d plane_num = _mm256_set1_pd(num[lane]);
            for (std::size_t first = 0; first < kShadowPacket; first += 4) {
                const std::uint32_t group = (open >> first) & 15;
                if (group == 0) continue;
                const int hit = blocked_by_plane(nx, ny, nz, plane_num, packet, first) & group;
                for (int bits = hit; bits != 0; bits &= bits - 1) {
                    blockers[first + std::countr_zero(static_cast<unsigned>(bits))] = object;
                }
                open &= ~(static_cast<std::uint32_t>(hit) << first);
            }
        }
    }
    return rays & ~open;
}

template <class Quad>
TAVELORN_AVX2 void nearest_in_quads(const std::vector<Quad>& quads,
                                    const std::vector<std::uint32_t>& objects, const Ray& ray,
                                    BvhHit& best) {
    for (std::size_t quad = 0; quad < quads.size(); ++quad) {
        double distance[4];
        for (int hits = hit_plane_quad(quads[quad], ray, distance); hits != 0;
             hits &= hits - 1) {
            const int lane = std::countr_zero(static_cast<unsigned>(hits));
            const std::uint32_t object = objects[4 * quad + lane];
            if (best.object == kNoObject ||
                comes_before(distance[lane], object, best.distance, best.object)) {
                best = BvhHit{distance[lane], object};
            }
        }
    }
}

template <class Quad>
TAVELORN_AVX2 std::uint32_t any_in_quads_before(const std::vector<Quad>& quads,
                                                const std::vector<std::uint32_t>& objects,
                                                const Ray& ray, double limit) {
    for (std::size_t quad = 0; quad < quads.size(); ++quad) {
        double distance[4];
        for (int hits = hit_plane_quad(quads[quad], ray, distance); hits != 0;
             hits &= hits - 1) {
            const int lane = std::countr_zero(static_cast<unsigned>(hits));
            if (distance[lane] < limit) return objects[4 * quad + lane];
        }
    }
    return kNoObject;
}

#endif

}  // namespace

PlaneSet::PlaneSet() : four_lane_supported_(four_lane_supported()) {}

void PlaneSet::add(const Plane& plane, std::uint32_t object) {
    const std::size_t lane = planes_.size() % 4;
    if (lane == 0) {
        quads_.push_back(Quad{});
        objects_.insert(objects_.end(), 4, kNoObject);
    }
    Quad& q = quads_.back();
    q.px[lane] = plane.point.x;
    q.py[lane] = plane.point.y;
    q.pz[lane] = plane.point.z;
    q.nx[lane] = plane.normal.x;
    q.ny[lane] = plane.normal.y;
    q.nz[lane] = plane.normal.z;
    objects_[objects_.size() - 4 + lane] = object;
    planes_.push_back(plane);
}

void PlaneSet::nearest_four_lane(const Ray& ray, BvhHit& best) const {
#if TAVELORN_FOUR_LANES
    nearest_in_quads(quads_, objects_, ray, best);
#else
    (void)ray;
    (void)best;
#endif
}

std::uint32_t PlaneSet::any_before_four_lane(const Ray& ray, double limit) const {
#if TAVELORN_FOUR_LANES
    return any_in_quads_before(quads_, objects_, ray, limit);
#else
    (void)ray;
    (void)limit;
    return kNoObject;
#endif
}

std::uint32_t PlaneSet::blocked_rays(const ShadowPacket& packet, std::uint32_t rays,
                                     std::uint32_t* blockers) const {
    // Four rays at a time pay from one plane on.
    if (four_lane_supported_) return blocked_rays_four_lane(packet, rays, blockers);
    std::uint32_t blocked = 0;
    for (std::uint32_t bits = rays; bits != 0; bits &= bits - 1) {
        const int i = std::countr_zero(bits);
        const std::uint32_t plane = any_before(packet.ray(i), packet.limit[i]);
        if (plane == kNoObject) continue;
        blockers[i] = plane;
        blocked |= packet_bit(i);
    }
    return blocked;
}

std::uint32_t PlaneSet::blocked_rays_four_lane(const ShadowPacket& packet, std::uint32_t rays,
                                               std::uint32_t* blockers) const {
#if TAVELORN_FOUR_LANES
    return blocked_in_quads(quads_, objects_, packet, rays, blockers);
#else
    (void)packet;
    (void)rays;
    (void)blockers;
    return 0;
#endif
}

}  // namespace tavelorn
