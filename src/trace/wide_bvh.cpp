/*
 * Flattens a binary sphere hierarchy into one whose nodes have up to four children. The collapse
 * starts at binary node 0; convert gathers child boxes by opening inner children, appends a wide
 * node, then recurses into children that stay inner. Because a node is appended before its
 * descendants, the root becomes wide node 0. Leaf references are copied unchanged, so both trees
 * name the same quads.
 */
#include "trace/wide_bvh.h"

#include <cstddef>

namespace tavelorn {
namespace {

struct Slot {
    Bounds3 box;
    ChildRef ref = 0;
};

Bounds3 child_box(const BvhNode& n, int child) {
    Bounds3 box;
    box.lo = {n.bounds[bounds_index(0, 0, child)], n.bounds[bounds_index(1, 0, child)],
              n.bounds[bounds_index(2, 0, child)]};
    box.hi = {n.bounds[bounds_index(0, 1, child)], n.bounds[bounds_index(1, 1, child)],
              n.bounds[bounds_index(2, 1, child)]};
    return box;
}

}  // namespace

class WideBvhCollapser {
  public:
    WideBvhCollapser(const SphereBvh& bvh, WideBvh& wide) : bvh_(bvh), wide_(wide) {
        // Only an estimate (7 binary nodes reserve room for 4 wide ones). The vector may still
        // grow, so no reference into it may be held across a call to convert.
        wide_.nodes_.reserve(bvh.nodes().size() / 2 + 1);
    }

    // The wide node made from binary node index; returns its index.
    std::uint32_t convert(std::uint32_t index) {
        Slot slots[4];
        int count = 0;
        const BvhNode& n = bvh_.nodes()[index];
        for (int k = 0; k < 2; ++k) slots[count++] = Slot{child_box(n, k), n.child[k]};
        // Each opening turns one slot into two, so two openings at most lead from 2 slots to 4.
        while (count < 4) {
            // Open the inner child with the largest area; its two children take its place.
            int widest = -1;
            for (int k = 0; k < count; ++k) {
                if (is_leaf(slots[k].ref) || slots[k].box.empty()) continue;
                if (widest < 0 || slots[k].box.half_area() > slots[widest].box.half_area()) {
                    widest = k;
                }
            }
            // Nothing is left to open: the node keeps two or three children and the loop below
            // pads the rest.
            if (widest < 0) break;
            const BvhNode& opened = bvh_.nodes()[slots[widest].ref];
            slots[widest] = Slot{child_box(opened, 0), opened.child[0]};
            slots[count++] = Slot{child_box(opened, 1), opened.child[1]};
        }

        const auto wide_index = static_cast<std::uint32_t>(wide_.nodes_.size());
        wide_.nodes_.emplace_back();
        for (int k = 0; k < 4; ++k) {
            // A missing child: an empty box naming the first quad, should a ray enter it.
            Slot slot = k < count ? slots[k] : Slot{Bounds3{}, make_leaf_ref(0, 1)};
            if (k < count && !is_leaf(slot.ref) && !slot.box.empty()) slot.ref = convert(slot.ref);
            // Looked up again for each child, because the recursive call above may have moved the
            // vector's storage.
            WideNode& w = wide_.nodes_[wide_index];
            w.bounds[wide_bounds_index(0, 0, k)] = slot.box.lo.x;
            w.bounds[wide_bounds_index(0, 1, k)] = slot.box.hi.x;
            w.bounds[wide_bounds_index(1, 0, k)] = slot.box.lo.y;
            w.bounds[wide_bounds_index(1, 1, k)] = slot.box.hi.y;
            w.bounds[wide_bounds_index(2, 0, k)] = slot.box.lo.z;
            w.bounds[wide_bounds_index(2, 1, k)] = slot.box.hi.z;
            w.child[k] = slot.ref;
        }
        return wide_index;
    }

  private:
    const SphereBvh& bvh_;
    WideBvh& wide_;
};

WideBvh WideBvh::collapse(const SphereBvh& bvh) {
    WideBvh wide;
    // The conversion reads binary node 0 at once, so an empty hierarchy must return first, with no
    // nodes.
    if (bvh.empty()) return wide;
    WideBvhCollapser(bvh, wide).convert(0);
    return wide;
}

}  // namespace tavelorn
