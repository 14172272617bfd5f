#pragma once

#include <span>
#include <vector>

#include "trace/hierarchy/page_allocator.h"
#include "trace/hierarchy/sphere_bvh.h"

namespace tavelorn {

// Where a plane of a child's box sits in WideNode::bounds.
inline constexpr int wide_bounds_index(int axis, int side, int child) {
    return axis * 8 + side * 4 + child;
}

// One inner node with the boxes of up to four children, laid out for four-lane tests like
// BvhNode for two. A missing child has an empty box, which no ray enters. Padded to 256
// bytes: the walk then finds a node by a shift, where 224 bytes would put a multiplication
// on its chain of dependent loads (2.5 % more instructions in the walks, for 5 MB on a
// million spheres).
struct alignas(64) WideNode {
    double bounds[24];
    ChildRef child[4];
};

// The binary hierarchy collapsed to four children per node: each node takes its binary
// node's children and keeps opening the largest of them until it holds four. Leaves are
// the binary hierarchy's sphere quads, which stay where they are.
class WideBvh {
  public:
    WideBvh() = default;
    static WideBvh collapse(const SphereBvh& bvh);
    // The same nodes, handing the binary nodes' memory back to the system as the collapse
    // finishes with them, so that the two node arrays are never both whole: bvh keeps its
    // quads, objects and bounds, and its nodes() is empty afterwards.
    static WideBvh collapse_releasing(SphereBvh& bvh);

    bool empty() const { return nodes_.empty(); }
    std::span<const WideNode> nodes() const { return nodes_; }

  private:
    friend class WideBvhCollapser;
    PageVector<WideNode> nodes_;
};

}  // namespace tavelorn
