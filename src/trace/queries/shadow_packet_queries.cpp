#include "trace/queries/shadow_packet_queries.h"

#include <bit>
#include <cmath>

#include "trace/lanes/four_lanes.h"
#include "trace/picture/intersect.h"

#if TAVELORN_FOUR_LANES
#include "trace/queries/sphere_quad_hit.h"
#endif

namespace tavelorn {

#if TAVELORN_FOUR_LANES

namespace {

// Each inner node on the path to the deepest leaf pushes at most three children.
constexpr int kStackSize = 3 * SphereBvh::kMaxDepth + 4;

// One ray's own values for the box tests, each broadcast into four lanes.
struct PacketRay {
    __m256d inverse[3];
    __m256d limit;
};

// What every ray of the packet shares: the origin and, for the box tests, the origin moved
// by the padding toward either side, each broadcast into four lanes.
struct PacketOrigin {
    __m256d origin[3];
    __m256d plus_pad[3];   // o + pad
    __m256d minus_pad[3];  // o - pad
};

// The rays of a packet by the signs of their directions: octant bit k set when component k
// has its sign bit set, -0 included (the side the ray meets first is then the high one, as
// in make_query).
struct Octants {
    std::uint32_t rays[8] = {};
    std::uint32_t present = 0;  // bit k: octant k holds a ray
};

TAVELORN_AVX2 inline void broadcast_origin(Vec3 o, PacketOrigin& shared) {
    const double origin[3] = {o.x, o.y, o.z};
    for (int axis = 0; axis < 3; ++axis) shared.origin[axis] = _mm256_set1_pd(origin[axis]);
}

// The single-ray walk's set-up, split: the padding depends on the origin only, with the
// sums formed in that walk's order; the slab inverses are the ray's. The widened planes
// give (lo - (o + pad)) / d and (hi - (o - pad)) / d, whichever way the ray runs: the
// single-ray walk forms o + (-pad) and o - (-pad) for a ray toward the low side, the same
// numbers.
TAVELORN_AVX2 inline void prepare_boxes(const BvhPadding& padding, Vec3 o,
                                        PacketOrigin& shared) {
    const double origin[3] = {o.x, o.y, o.z};
    const double pad = origin_pad(padding, o);
    for (int axis = 0; axis < 3; ++axis) {
        shared.plus_pad[axis] = _mm256_set1_pd(origin[axis] + pad);
        shared.minus_pad[axis] = _mm256_set1_pd(origin[axis] - pad);
    }
}

// The slab inverses and limits of the rays of rays, four rays at a time, each then
// broadcast into its own lanes; the inverses as make_query forms them, 1 / d clamped to
// kMaxInverse with d's sign. Sorts the rays into octants by their directions' sign bits.
TAVELORN_AVX2 inline void prepare_slabs(const ShadowPacket& packet, std::uint32_t rays,
                                        PacketRay* packet_rays, Octants& octants) {
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d max_inverse = _mm256_set1_pd(kMaxInverse);
    const double* directions[3] = {packet.dx, packet.dy, packet.dz};
    std::uint32_t negative[3] = {0, 0, 0};
    for (std::size_t first = 0; first < kShadowPacket; first += 4) {
        if (((rays >> first) & 15) == 0) continue;
        PacketRay* group = packet_rays + first;
        for (int axis = 0; axis < 3; ++axis) {
            const __m256d d = _mm256_load_pd(directions[axis] + first);
            const __m256d d_sign = _mm256_and_pd(d, sign);
            __m256d inverse = _mm256_div_pd(_mm256_set1_pd(1.0), d);
            const __m256d too_large =
                _mm256_cmp_pd(_mm256_andnot_pd(sign, inverse), max_inverse, _CMP_NLE_UQ);
            inverse = _mm256_blendv_pd(inverse, _mm256_or_pd(max_inverse, d_sign), too_large);
            group[0].inverse[axis] = _mm256_permute4x64_pd(inverse, 0x00);
            group[1].inverse[axis] = _mm256_permute4x64_pd(inverse, 0x55);
            group[2].inverse[axis] = _mm256_permute4x64_pd(inverse, 0xaa);
            group[3].inverse[axis] = _mm256_permute4x64_pd(inverse, 0xff);
            negative[axis] |= static_cast<std::uint32_t>(_mm256_movemask_pd(d_sign)) << first;
        }
        const __m256d limit = _mm256_load_pd(packet.limit + first);
        group[0].limit = _mm256_permute4x64_pd(limit, 0x00);
        group[1].limit = _mm256_permute4x64_pd(limit, 0x55);
        group[2].limit = _mm256_permute4x64_pd(limit, 0xaa);
        group[3].limit = _mm256_permute4x64_pd(limit, 0xff);
    }
    for (int octant = 0; octant < 8; ++octant) {
        std::uint32_t in = rays;
        for (int axis = 0; axis < 3; ++axis) {
            in &= (octant >> axis) & 1 ? negative[axis] : ~negative[axis];
        }
        octants.rays[octant] = in;
        if (in != 0) octants.present |= 1u << octant;
    }
}

// Tests the quad against every ray of rays; returns those blocked, their blockers set.
TAVELORN_AVX2 inline std::uint32_t block_in_quad(const SphereQuad& quad,
                                                 const std::uint32_t* objects,
                                                 const PacketOrigin& shared,
                                                 const ShadowPacket& packet, std::uint32_t rays,
                                                 std::uint32_t* blockers) {
    const QuadFromOrigin q = quad_from_origin(quad, shared.origin);
    std::uint32_t blocked = 0;
    for (; rays != 0; rays &= rays - 1) {
        const int i = std::countr_zero(rays);
        const int lanes =
            blocking_lanes(q, packet.dx[i], packet.dy[i], packet.dz[i], packet.limit[i]);
        if (lanes == 0) continue;
        blockers[i] = objects[std::countr_zero(static_cast<unsigned>(lanes))];
        blocked |= packet_bit(i);
    }
    return blocked;
}

// The children of a node that ray enters within [0, limit], as enter_children of the
// single-ray walk finds them, given per axis the node's plane differences on the side the
// ray meets first (near) and on the other (far).
TAVELORN_AVX2 inline int entered_children(const __m256d near[3], const __m256d far[3],
                                          const PacketRay& ray) {
    __m256d t_near = _mm256_setzero_pd();
    __m256d t_far = ray.limit;
    for (int axis = 0; axis < 3; ++axis) {
        const __m256d near_t = _mm256_mul_pd(near[axis], ray.inverse[axis]);
        const __m256d far_t = _mm256_mul_pd(far[axis], ray.inverse[axis]);
        t_near = _mm256_max_pd(t_near, near_t);
        t_far = _mm256_min_pd(t_far, far_t);
    }
    return _mm256_movemask_pd(_mm256_cmp_pd(t_near, t_far, _CMP_LE_OQ));
}

// Bit i of the result: bit child of entered[i], for the 32 rays at once.
TAVELORN_AVX2 inline std::uint32_t rays_entering(__m256i entered, int child) {
    // Shifting each 16-bit pair left moves bit child of both its bytes to their top bits.
    const __m256i top = _mm256_sll_epi16(entered, _mm_cvtsi32_si128(7 - child));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(top));
}

struct StackEntry {
    ChildRef ref;
    std::uint32_t rays;
};

}  // namespace

TAVELORN_AVX2 std::uint32_t blocked_in_hierarchy_four_lane(
    const WideBvh& wide, const SphereBvh& bvh, const BvhPadding& padding,
    const ShadowPacket& packet, std::uint32_t rays, std::uint32_t* blockers) {
    if (wide.empty() || rays == 0) return 0;
    PacketOrigin shared;
    broadcast_origin(packet.origin, shared);
    prepare_boxes(padding, packet.origin, shared);
    PacketRay packet_rays[kShadowPacket];
    Octants octants;
    prepare_slabs(packet, rays, packet_rays, octants);

    const WideNode* nodes = wide.nodes().data();
    const SphereQuad* quads = bvh.quads().data();
    const std::uint32_t* objects = bvh.quad_objects().data();
    // Per ray, the mask of the children it entered at the node last tested; a ray's byte
    // is read only after it is written at that node.
    static_assert(kShadowPacket == 32);
    alignas(32) std::uint8_t entered[kShadowPacket] = {};
    std::uint32_t open = rays;  // not yet found blocked
    StackEntry stack[kStackSize];
    int top = 0;
    StackEntry current{0, rays};  // the root, always an inner node
    for (;;) {
        if (!is_leaf(current.ref)) {
            const WideNode& n = nodes[current.ref];
            // Per axis the low planes' differences (side 0) and the high planes' (side 1).
            __m256d from_plane[2][3];
            for (int axis = 0; axis < 3; ++axis) {
                from_plane[0][axis] =
                    _mm256_sub_pd(_mm256_load_pd(n.bounds + wide_bounds_index(axis, 0, 0)),
                                  shared.plus_pad[axis]);
                from_plane[1][axis] =
                    _mm256_sub_pd(_mm256_load_pd(n.bounds + wide_bounds_index(axis, 1, 0)),
                                  shared.minus_pad[axis]);
            }
            for (std::uint32_t present = octants.present; present != 0;
                 present &= present - 1) {
                const int octant = std::countr_zero(present);
                std::uint32_t bits = current.rays & octants.rays[octant];
                if (bits == 0) continue;
                __m256d near[3];
                __m256d far[3];
                for (int axis = 0; axis < 3; ++axis) {
                    const int near_side = (octant >> axis) & 1;
                    near[axis] = from_plane[near_side][axis];
                    far[axis] = from_plane[1 - near_side][axis];
                }
                for (; bits != 0; bits &= bits - 1) {
                    const int i = std::countr_zero(bits);
                    entered[i] =
                        static_cast<std::uint8_t>(entered_children(near, far, packet_rays[i]));
                }
            }
            const __m256i entered_lanes =
                _mm256_load_si256(reinterpret_cast<const __m256i*>(entered));
            const std::uint32_t node_rays = current.rays;
            bool descended = false;
            for (int child = 0; child < 4; ++child) {
                const std::uint32_t child_rays =
                    rays_entering(entered_lanes, child) & node_rays;
                if (child_rays == 0) continue;
                const StackEntry entry{n.child[child], child_rays};
                if (!descended) {
                    current = entry;
                    descended = true;
                } else {
                    stack[top++] = entry;
                }
            }
            if (descended) continue;
        } else {
            const std::uint32_t quad = leaf_quad(current.ref);
            open &= ~block_in_quad(quads[quad], objects + 4 * quad, shared, packet,
                                   current.rays, blockers);
            if (open == 0) break;
        }
        // The next pending box that a ray still open entered.
        bool found = false;
        while (top > 0) {
            const StackEntry& e = stack[--top];
            const std::uint32_t still_open = e.rays & open;
            if (still_open != 0) {
                current = StackEntry{e.ref, still_open};
                found = true;
                break;
            }
        }
        if (!found) break;
    }
    return rays & ~open;
}

TAVELORN_AVX2 std::uint32_t blocked_in_scan_four_lane(const SphereBvh& bvh,
                                                      const ShadowPacket& packet,
                                                      std::uint32_t rays,
                                                      std::uint32_t* blockers) {
    PacketOrigin shared;
    broadcast_origin(packet.origin, shared);
    const std::span<const SphereQuad> quads = bvh.quads();
    const std::uint32_t* objects = bvh.quad_objects().data();
    std::uint32_t open = rays;
    for (std::size_t quad = 0; quad < quads.size() && open != 0; ++quad) {
        open &= ~block_in_quad(quads[quad], objects + 4 * quad, shared, packet, open, blockers);
    }
    return rays & ~open;
}

#else

std::uint32_t blocked_in_hierarchy_four_lane(const WideBvh&, const SphereBvh&,
                                             const BvhPadding&, const ShadowPacket&,
                                             std::uint32_t, std::uint32_t*) {
    return 0;
}

std::uint32_t blocked_in_scan_four_lane(const SphereBvh&, const ShadowPacket&, std::uint32_t,
                                        std::uint32_t*) {
    return 0;
}

#endif

}  // namespace tavelorn
