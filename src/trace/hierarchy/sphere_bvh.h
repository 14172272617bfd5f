#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "geometry/vec3.h"
#include "trace/hierarchy/bounds3.h"
#include "trace/hierarchy/page_allocator.h"

namespace tavelorn {

// A reference to a child: an inner node's index, or, with the leaf bit set, a leaf's
// sphere quad and the number of spheres in it (1 to 4).
using ChildRef = std::uint32_t;
inline constexpr ChildRef kLeafBit = 0x8000'0000;
inline constexpr ChildRef make_leaf_ref(std::uint32_t quad, std::uint32_t spheres) {
    return kLeafBit | (quad << 2) | (spheres - 1);
}
inline constexpr bool is_leaf(ChildRef ref) { return (ref & kLeafBit) != 0; }
inline constexpr std::uint32_t leaf_quad(ChildRef ref) { return (ref & ~kLeafBit) >> 2; }
inline constexpr std::uint32_t leaf_sphere_count(ChildRef ref) { return (ref & 3) + 1; }

// Where a plane of a child's box sits in BvhNode::bounds.
inline constexpr int bounds_index(int axis, int side, int child) {
    return axis * 4 + side * 2 + child;
}

// One inner node of the binary hierarchy with the boxes of both its children, laid out so
// that a single two-lane operation tests the ray against both: the low (side 0) and high
// (side 1) plane of each axis, both children side by side, at bounds_index. Aligned for the
// two-lane loads only: 112 bytes a node, where a cache line's alignment would pad it to 128.
struct alignas(16) BvhNode {
    double bounds[12];
    ChildRef child[2];
};

// The box of a node's child (0 or 1).
inline Bounds3 child_box(const BvhNode& node, int child) {
    Bounds3 box;
    box.lo = {node.bounds[bounds_index(0, 0, child)], node.bounds[bounds_index(1, 0, child)],
              node.bounds[bounds_index(2, 0, child)]};
    box.hi = {node.bounds[bounds_index(0, 1, child)], node.bounds[bounds_index(1, 1, child)],
              node.bounds[bounds_index(2, 1, child)]};
    return box;
}

// The up to four spheres of a leaf side by side, as the two- and four-lane sphere tests
// read them. Unused lanes hold a sphere of squared radius -infinity, which no ray hits.
struct alignas(64) SphereQuad {
    double cx[4];
    double cy[4];
    double cz[4];
    double radius_sq[4];
};

inline constexpr std::uint32_t kNoObject = 0xffff'ffff;

struct BvhSphere {
    Vec3 center;
    double radius = 0.0;
    std::uint32_t object = 0;  // index in the scene's object list
};

// A bounding volume hierarchy over spheres: binned surface area heuristic, leaves of at
// most four spheres, every node in one array with the root first. The spheres must be
// finite.
class SphereBvh {
  public:
    SphereBvh() = default;
    // The list the build sorts, on pages of its own that it hands back as it goes.
    using SphereList = PageVector<BvhSphere>;
    // Sorts the spheres in place while it splits them, so they need no second copy. Large
    // sets are cut into subtrees of a size fixed by the sphere count alone, built by up to
    // threads threads (all joined before this returns): the hierarchy is the same, node for
    // node, whatever the number of threads.
    static SphereBvh build(SphereList spheres, std::size_t threads = 1);
    // The same over a copy of spheres.
    static SphereBvh build(std::span<const BvhSphere> spheres, std::size_t threads = 1);

    // True for a hierarchy over no sphere (every other one has at least one quad).
    bool empty() const { return quads_.empty(); }
    // Empty once released: a hierarchy walked through its collapsed four-wide nodes needs
    // only its quads.
    std::span<const BvhNode> nodes() const { return nodes_; }
    std::span<const SphereQuad> quads() const { return quads_; }
    // Four entries per quad: the object index of each lane, kNoObject for an unused lane.
    std::span<const std::uint32_t> quad_objects() const { return quad_objects_; }
    // The box around every sphere.
    const Bounds3& bounds() const { return bounds_; }

    static constexpr std::uint32_t kMaxLeafSpheres = 4;
    // Quads are counted in 29 bits of a ChildRef.
    static constexpr std::size_t kMaxSpheres = 0x1fff'ffff;
    // No leaf lies deeper than this, so a traversal stack of this size never overflows.
    static constexpr int kMaxDepth = 60;

  private:
    friend class SphereBvhAssembler;
    friend class WideBvh;

    PageVector<BvhNode> nodes_;
    PageVector<SphereQuad> quads_;
    PageVector<std::uint32_t> quad_objects_;
    Bounds3 bounds_;
};

}  // namespace tavelorn
