#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "geometry/vec3.h"
#include "trace/hierarchy/page_allocator.h"
#include "trace/hierarchy/sphere_bvh.h"
#include "trace/hierarchy/wide_bvh.h"
#include "trace/queries/bvh_query.h"

namespace tavelorn {

// The boxes of a four-wide hierarchy in single precision, as seen from one origin (the
// camera): each plane is stored relative to the origin, already widened by the origin's
// padding (origin_pad) and rounded outward, so that a ray from there needs one product per
// plane and eight rays fit in one AVX2 register.
//
// Why no box that holds a hit is lost. The padding argument (bvh_query.h) gives, for every
// distance t the sphere test can return along a ray from o, that the exact point o + t d
// lies on each axis within [lo - pad, hi + pad] of every box above the sphere's leaf, for
// the stored double planes lo and hi and pad = origin_pad(o) as a double. Here
//   low  = float_below(sum_below(sum_below(lo, -pad), -o)) <= lo - pad - o,
//   high = float_above(sum_above(sum_above(hi, pad), -o))  >= hi + pad - o,
// exactly, each step rounding away from the box (lanes/outward_rounding.h), so
// low <= t d <= high holds exactly on every axis. The walk (eight_ray_walk.cpp) turns
// that into slab distances that can only be too wide. An empty child box (lo = +inf,
// hi = -inf) stays +inf and -inf, which no ray enters.
struct alignas(64) OriginNode {
    float bounds[24];  // as WideNode::bounds: wide_bounds_index(axis, side, child)
    ChildRef child[4];
};

class OriginBoxes {
  public:
    // Above this many nodes (about 500,000 spheres; 8 MiB of boxes) the copy costs more
    // memory than the camera rays' walk is worth (a million spheres rendered at 640 x 360
    // took as long either way, with 14 MiB more at the peak), and none is made.
    static constexpr std::size_t kMaxNodes = std::size_t{1} << 16;

    OriginBoxes() = default;
    // Empty when wide is empty or larger than kMaxNodes.
    OriginBoxes(const WideBvh& wide, const BvhPadding& padding, Vec3 origin)
        : OriginBoxes(wide, origin_pad(padding, origin), origin) {}
    // The same with the boxes widened by pad instead of the origin's own padding.
    OriginBoxes(const WideBvh& wide, double pad, Vec3 origin);

    bool empty() const { return nodes_.empty(); }
    // Whether rays from origin may use these boxes: the very origin they were made for.
    // Inline: every group of camera rays asks.
    bool serves(Vec3 origin) const {
        return !empty() && same_bits(origin.x, origin_.x) && same_bits(origin.y, origin_.y) &&
               same_bits(origin.z, origin_.z);
    }
    std::span<const OriginNode> nodes() const { return nodes_; }

  private:
    static bool same_bits(double a, double b) {
        return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
    }

    Vec3 origin_;
    PageVector<OriginNode> nodes_;
};

}  // namespace tavelorn
