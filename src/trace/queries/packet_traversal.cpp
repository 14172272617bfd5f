#include "trace/queries/packet_traversal.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

#include "trace/lanes/four_lanes.h"
#include "trace/picture/intersect.h"
#include "trace/queries/child_order.h"

#if TAVELORN_FOUR_LANES
#include "trace/queries/sphere_quad_hit.h"
#endif

namespace tavelorn {

#if TAVELORN_FOUR_LANES

namespace {

constexpr int kAllRays = (1 << kPacketRays) - 1;

// The four rays: box-test values with one ray per lane, and the directions, which the
// sphere tests broadcast ray by ray (they put a quad's four spheres in the lanes).
struct PacketRays {
    __m256d origin[3];  // the shared origin, broadcast
    __m256d near_origin[3];
    __m256d far_origin[3];
    __m256d inverse[3];
    alignas(32) double direction[3][kPacketRays];  // axis by axis
    int near_index[3];
    int far_index[3];
};

// A child waiting on the stack: the rays that entered its box, and where (+inf in the
// lanes of the others).
struct PacketEntry {
    __m256d entry;
    ChildRef ref;
    int rays;
};

// Each inner node on the path to the deepest leaf pushes at most three children.
constexpr int kStackSize = 3 * SphereBvh::kMaxDepth + 4;

// make_query's values for each ray, lane by lane the same operations. False when the rays
// do not share their direction signs.
TAVELORN_AVX2 bool prepare_packet(const BvhPadding& padding, Vec3 o,
                                  const Vec3 directions[kPacketRays], PacketRays& p) {
    const double origin[3] = {o.x, o.y, o.z};
    const double pad = origin_pad(padding, o);

    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d limit = _mm256_set1_pd(kMaxInverse);
    const __m256d pads = _mm256_set1_pd(pad);
    for (int r = 0; r < kPacketRays; ++r) {
        p.direction[0][r] = directions[r].x;
        p.direction[1][r] = directions[r].y;
        p.direction[2][r] = directions[r].z;
    }
    for (int axis = 0; axis < 3; ++axis) {
        const __m256d d = _mm256_load_pd(p.direction[axis]);
        const __m256d d_sign = _mm256_and_pd(d, sign);
        const int toward_low = _mm256_movemask_pd(d_sign);
        if (toward_low != 0 && toward_low != kAllRays) return false;
        __m256d inverse = _mm256_div_pd(_mm256_set1_pd(1.0), d);
        const __m256d clamped = _mm256_or_pd(limit, d_sign);  // copysign(kMaxInverse, d)
        inverse = _mm256_blendv_pd(
            inverse, clamped,
            _mm256_cmp_pd(_mm256_andnot_pd(sign, inverse), limit, _CMP_NLE_UQ));
        const __m256d toward_near = _mm256_xor_pd(pads, d_sign);
        p.origin[axis] = _mm256_set1_pd(origin[axis]);
        p.near_origin[axis] = _mm256_add_pd(p.origin[axis], toward_near);
        p.far_origin[axis] = _mm256_sub_pd(p.origin[axis], toward_near);
        p.inverse[axis] = inverse;
        const int near_side = toward_low != 0 ? 1 : 0;
        p.near_index[axis] = wide_bounds_index(axis, near_side, 0);
        p.far_index[axis] = wide_bounds_index(axis, 1 - near_side, 0);
    }
    return true;
}

// Each ray's best hit so far, as the one-ray search keeps it.
struct PacketBest {
    alignas(32) double distance[kPacketRays];
    std::uint32_t object[kPacketRays];
};

// Tests the rays in rays against quad's spheres and keeps each ray's nearest.
TAVELORN_AVX2 inline void test_quad(const SphereBvh& bvh, std::uint32_t quad,
                                    const PacketRays& p, int rays, PacketBest& best) {
    const QuadFromOrigin q = quad_from_origin(bvh.quads()[quad], p.origin);
    nearest_in_quad(q, bvh.quad_objects().data() + 4 * quad, p.direction[0], p.direction[1],
                    p.direction[2], rays, best.distance, best.object);
}

// Sphere distances are finite, so +inf stands for no hit yet.
void start_best(const BvhHit best[kPacketRays], PacketBest& packet) {
    for (int r = 0; r < kPacketRays; ++r) {
        packet.object[r] = best[r].object;
        packet.distance[r] = best[r].object == kNoObject
                                 ? std::numeric_limits<double>::infinity()
                                 : best[r].distance;
    }
}

void finish_best(const PacketBest& packet, BvhHit best[kPacketRays]) {
    for (int r = 0; r < kPacketRays; ++r) {
        if (packet.object[r] != best[r].object) {
            best[r] = BvhHit{packet.distance[r], packet.object[r]};
        }
    }
}

// All ones in the lanes of the rays set in rays.
TAVELORN_AVX2 inline __m256d ray_lanes(int rays) {
    const __m256i bits =
        _mm256_and_si256(_mm256_set1_epi64x(rays), _mm256_set_epi64x(8, 4, 2, 1));
    return _mm256_castsi256_pd(_mm256_cmpgt_epi64(bits, _mm256_setzero_si256()));
}

// Child c's box for every ray at once: where each ray enters it (+inf where it does not),
// and the rays that enter it no later than their limit. A lane whose limit is -inf enters
// nothing.
TAVELORN_AVX2 inline int enter_child(const WideNode& node, int c, const PacketRays& p,
                                     __m256d limit, __m256d& entry) {
    __m256d t_near = _mm256_setzero_pd();
    __m256d t_far = limit;
    for (int axis = 0; axis < 3; ++axis) {
        const __m256d near_plane = _mm256_broadcast_sd(node.bounds + p.near_index[axis] + c);
        const __m256d far_plane = _mm256_broadcast_sd(node.bounds + p.far_index[axis] + c);
        const __m256d near_t =
            _mm256_mul_pd(_mm256_sub_pd(near_plane, p.near_origin[axis]), p.inverse[axis]);
        const __m256d far_t =
            _mm256_mul_pd(_mm256_sub_pd(far_plane, p.far_origin[axis]), p.inverse[axis]);
        t_near = _mm256_max_pd(t_near, near_t);
        t_far = _mm256_min_pd(t_far, far_t);
    }
    const __m256d inside = _mm256_cmp_pd(t_near, t_far, _CMP_LE_OQ);
    entry = _mm256_blendv_pd(_mm256_set1_pd(std::numeric_limits<double>::infinity()), t_near,
                             inside);
    return _mm256_movemask_pd(inside);
}

// The nearest entry over the rays of each of four children, children in the lanes.
TAVELORN_AVX2 inline __m256d nearest_entries(const __m256d entry[4]) {
    const __m256d lo01 = _mm256_unpacklo_pd(entry[0], entry[1]);
    const __m256d hi01 = _mm256_unpackhi_pd(entry[0], entry[1]);
    const __m256d lo23 = _mm256_unpacklo_pd(entry[2], entry[3]);
    const __m256d hi23 = _mm256_unpackhi_pd(entry[2], entry[3]);
    const __m256d m01 = _mm256_min_pd(lo01, hi01);  // c0 r01, c1 r01, c0 r23, c1 r23
    const __m256d m23 = _mm256_min_pd(lo23, hi23);
    const __m256d low = _mm256_permute2f128_pd(m01, m23, 0x20);
    const __m256d high = _mm256_permute2f128_pd(m01, m23, 0x31);
    return _mm256_min_pd(low, high);
}

// The one-ray walk for four rays: a box is entered when any ray of the packet that
// reached its parent enters it no later than that ray's best distance, its children come
// nearest first by the packet's nearest entry, and a pending box is taken up again only
// for the rays that still enter it in time. A leaf is tested for exactly those rays, so
// each ray meets every box its own walk would not prune.
TAVELORN_AVX2 void walk_packet(const WideBvh& wide, const SphereBvh& bvh, const PacketRays& p,
                               PacketBest& best) {
    const WideNode* nodes = wide.nodes().data();
    const __m256d minus_inf = _mm256_set1_pd(-std::numeric_limits<double>::infinity());
    __m256d t_hi = _mm256_load_pd(best.distance);
    PacketEntry stack[kStackSize];
    int top = 0;
    ChildRef current = 0;  // the root, always an inner node
    int rays = kAllRays;
    for (;;) {
        if (!is_leaf(current)) {
            const WideNode& n = nodes[current];
            const __m256d limit = _mm256_blendv_pd(minus_inf, t_hi, ray_lanes(rays));
            __m256d entry[4];
            int enter[4];
            int mask = 0;
            for (int c = 0; c < 4; ++c) {
                enter[c] = enter_child(n, c, p, limit, entry[c]);
                mask |= (enter[c] != 0 ? 1 : 0) << c;
            }
            if (mask != 0) {
                const int first = std::countr_zero(static_cast<unsigned>(mask));
                const int rest = mask & (mask - 1);
                if (rest == 0) {
                    current = n.child[first];
                    rays = enter[first];
                    continue;
                }
                alignas(32) double key[4];
                _mm256_store_pd(key, nearest_entries(entry));
                if ((rest & (rest - 1)) == 0) {
                    const int second = std::countr_zero(static_cast<unsigned>(rest));
                    const bool swap = key[second] < key[first];
                    const int near = swap ? second : first;
                    const int far = swap ? first : second;
                    stack[top++] = PacketEntry{entry[far], n.child[far], enter[far]};
                    current = n.child[near];
                    rays = enter[near];
                    continue;
                }
                int order[4];
                const int count = children_by_key(mask, key, order);
                for (int i = count - 1; i > 0; --i) {
                    const int c = order[i];
                    stack[top++] = PacketEntry{entry[c], n.child[c], enter[c]};
                }
                current = n.child[order[0]];
                rays = enter[order[0]];
                continue;
            }
        } else {
            test_quad(bvh, leaf_quad(current), p, rays, best);
            t_hi = _mm256_load_pd(best.distance);
        }
        for (;;) {
            if (top == 0) return;
            const PacketEntry& e = stack[--top];
            const int still =
                e.rays & _mm256_movemask_pd(_mm256_cmp_pd(e.entry, t_hi, _CMP_LE_OQ));
            if (still != 0) {
                current = e.ref;
                rays = still;
                break;
            }
        }
    }
}

}  // namespace

TAVELORN_AVX2 bool nearest_sphere_hits_packet_four_lane(const WideBvh& wide,
                                                        const SphereBvh& bvh,
                                                        const BvhPadding& padding, Vec3 origin,
                                                        const Vec3 directions[kPacketRays],
                                                        BvhHit best[kPacketRays]) {
    if (wide.empty()) return true;
    PacketRays p;
    if (!prepare_packet(padding, origin, directions, p)) return false;
    PacketBest packet;
    start_best(best, packet);
    walk_packet(wide, bvh, p, packet);
    finish_best(packet, best);
    return true;
}

// The scan puts the four rays in the lanes and takes one sphere at a time: a scene small
// enough to scan often fills a quad with one or two spheres, whose empty lanes the quad
// test would compute for nothing. Each lane runs sphere_distance's operations in its
// order, the parts of the origin alone once per sphere, and keeps its ray's nearest in
// (distance, object index) order; object indices below 2^32 are exact as doubles.
TAVELORN_AVX2 void scan_nearest_sphere_hits_packet_four_lane(const SphereBvh& bvh, Vec3 origin,
                                                             const Vec3 directions[kPacketRays],
                                                             BvhHit best[kPacketRays]) {
    alignas(32) double dx[kPacketRays];
    alignas(32) double dy[kPacketRays];
    alignas(32) double dz[kPacketRays];
    PacketBest packet;
    start_best(best, packet);
    alignas(32) double best_object[kPacketRays];
    for (int r = 0; r < kPacketRays; ++r) {
        dx[r] = directions[r].x;
        dy[r] = directions[r].y;
        dz[r] = directions[r].z;
        best_object[r] = packet.object[r];
    }
    const __m256d d[3] = {_mm256_load_pd(dx), _mm256_load_pd(dy), _mm256_load_pd(dz)};
    __m256d best_distance = _mm256_load_pd(packet.distance);
    __m256d best_index = _mm256_load_pd(best_object);
    const __m256d min_distance = _mm256_set1_pd(kMinHitDistance);
    const __m256d zero = _mm256_setzero_pd();
    const std::span<const SphereQuad> quads = bvh.quads();
    const std::uint32_t* objects = bvh.quad_objects().data();
    for (std::size_t quad = 0; quad < quads.size(); ++quad) {
        const SphereQuad& q = quads[quad];
        for (int lane = 0; lane < 4; ++lane) {
            const std::uint32_t object = objects[4 * quad + lane];
            if (object == kNoObject) continue;  // an unused lane
            const double ocx = origin.x - q.cx[lane];
            const double ocy = origin.y - q.cy[lane];
            const double ocz = origin.z - q.cz[lane];
            const double cc = ocx * ocx + ocy * ocy + ocz * ocz;
            const double rr_minus_cc = q.radius_sq[lane] - cc;
            const __m256d bxy = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(ocx), d[0]),
                                              _mm256_mul_pd(_mm256_set1_pd(ocy), d[1]));
            const __m256d b = _mm256_add_pd(bxy, _mm256_mul_pd(_mm256_set1_pd(ocz), d[2]));
            const __m256d bb = _mm256_mul_pd(b, b);
            const __m256d disc = _mm256_add_pd(bb, _mm256_set1_pd(rr_minus_cc));
            if (_mm256_movemask_pd(_mm256_cmp_pd(disc, zero, _CMP_LT_OQ)) == 15) continue;

            const __m256d s = _mm256_sqrt_pd(disc);
            const __m256d minus_b = _mm256_xor_pd(b, _mm256_set1_pd(-0.0));
            const __m256d near_root = _mm256_sub_pd(minus_b, s);
            const __m256d far_root = _mm256_sub_pd(s, b);
            const __m256d near_ok = _mm256_cmp_pd(near_root, min_distance, _CMP_GT_OQ);
            const __m256d far_ok = _mm256_cmp_pd(far_root, min_distance, _CMP_GT_OQ);
            const __m256d t = _mm256_blendv_pd(far_root, near_root, near_ok);
            const __m256d hit = _mm256_or_pd(near_ok, far_ok);
            // comes_before, lane by lane.
            const __m256d index = _mm256_set1_pd(static_cast<double>(object));
            const __m256d tie = _mm256_and_pd(_mm256_cmp_pd(t, best_distance, _CMP_EQ_OQ),
                                              _mm256_cmp_pd(index, best_index, _CMP_LT_OQ));
            const __m256d before =
                _mm256_or_pd(_mm256_cmp_pd(t, best_distance, _CMP_LT_OQ), tie);
            const __m256d take = _mm256_and_pd(hit, before);
            best_distance = _mm256_blendv_pd(best_distance, t, take);
            best_index = _mm256_blendv_pd(best_index, index, take);
        }
    }
    _mm256_store_pd(packet.distance, best_distance);
    _mm256_store_pd(best_object, best_index);
    for (int r = 0; r < kPacketRays; ++r) {
        packet.object[r] = static_cast<std::uint32_t>(best_object[r]);
    }
    finish_best(packet, best);
}

// plane_distance lane by lane, and PlaneSet::nearest's choice: a hit is taken when there
// is no best yet or it comes before the best.
TAVELORN_AVX2 void nearest_plane_hits_packet_four_lane(std::span<const Plane> planes,
                                                       std::span<const std::uint32_t> objects,
                                                       Vec3 origin,
                                                       const Vec3 directions[kPacketRays],
                                                       BvhHit best[kPacketRays]) {
    alignas(32) double dx[kPacketRays];
    alignas(32) double dy[kPacketRays];
    alignas(32) double dz[kPacketRays];
    alignas(32) double best_distance[kPacketRays];
    alignas(32) double best_object[kPacketRays];
    for (int r = 0; r < kPacketRays; ++r) {
        dx[r] = directions[r].x;
        dy[r] = directions[r].y;
        dz[r] = directions[r].z;
        best_distance[r] = best[r].distance;
        best_object[r] = best[r].object;
    }
    const __m256d vdx = _mm256_load_pd(dx);
    const __m256d vdy = _mm256_load_pd(dy);
    const __m256d vdz = _mm256_load_pd(dz);
    __m256d distance = _mm256_load_pd(best_distance);
    __m256d index = _mm256_load_pd(best_object);
    const __m256d none = _mm256_set1_pd(static_cast<double>(kNoObject));
    for (std::size_t i = 0; i < planes.size(); ++i) {
        const Plane& plane = planes[i];
        const Vec3 n = plane.normal;
        // denom = (d.x * n.x + d.y * n.y) + d.z * n.z
        const __m256d denom =
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(vdx, _mm256_set1_pd(n.x)),
                                        _mm256_mul_pd(vdy, _mm256_set1_pd(n.y))),
                          _mm256_mul_pd(vdz, _mm256_set1_pd(n.z)));
        const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), denom);
        const __m256d across =
            _mm256_cmp_pd(magnitude, _mm256_set1_pd(kParallelLimit), _CMP_NLT_UQ);
        if (_mm256_movemask_pd(across) == 0) continue;
        const double num = dot(sub(plane.point, origin), n);
        const __m256d t = _mm256_div_pd(_mm256_set1_pd(num), denom);
        // A hit unless t <= kMinHitDistance (a NaN t counts, as in plane_distance).
        const __m256d beyond = _mm256_cmp_pd(t, _mm256_set1_pd(kMinHitDistance), _CMP_NLE_UQ);
        const __m256d hit = _mm256_and_pd(across, beyond);
        const __m256d object = _mm256_set1_pd(static_cast<double>(objects[i]));
        const __m256d tie = _mm256_and_pd(_mm256_cmp_pd(t, distance, _CMP_EQ_OQ),
                                          _mm256_cmp_pd(object, index, _CMP_LT_OQ));
        const __m256d before =
            _mm256_or_pd(_mm256_or_pd(_mm256_cmp_pd(index, none, _CMP_EQ_OQ),
                                      _mm256_cmp_pd(t, distance, _CMP_LT_OQ)),
                         tie);
        const __m256d take = _mm256_and_pd(hit, before);
        distance = _mm256_blendv_pd(distance, t, take);
        index = _mm256_blendv_pd(index, object, take);
    }
    _mm256_store_pd(best_distance, distance);
    _mm256_store_pd(best_object, index);
    for (int r = 0; r < kPacketRays; ++r) {
        best[r] = BvhHit{best_distance[r], static_cast<std::uint32_t>(best_object[r])};
    }
}

#else

bool nearest_sphere_hits_packet_four_lane(const WideBvh&, const SphereBvh&, const BvhPadding&,
                                          Vec3, const Vec3[kPacketRays], BvhHit[kPacketRays]) {
    return false;
}

void scan_nearest_sphere_hits_packet_four_lane(const SphereBvh&, Vec3, const Vec3[kPacketRays],
                                               BvhHit[kPacketRays]) {}

void nearest_plane_hits_packet_four_lane(std::span<const Plane>, std::span<const std::uint32_t>,
                                         Vec3, const Vec3[kPacketRays], BvhHit[kPacketRays]) {}

#endif

}  // namespace tavelorn
