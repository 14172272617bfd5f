#include "trace/queries/origin_boxes.h"

#include "trace/lanes/outward_rounding.h"

namespace tavelorn {

OriginBoxes::OriginBoxes(const WideBvh& wide, double pad, Vec3 origin) : origin_(origin) {
    const std::span<const WideNode> nodes = wide.nodes();
    if (nodes.empty() || nodes.size() > kMaxNodes) return;
    const double o[3] = {origin.x, origin.y, origin.z};
    nodes_.resize(nodes.size());
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        const WideNode& from = nodes[n];
        OriginNode& to = nodes_[n];
        for (int axis = 0; axis < 3; ++axis) {
            for (int c = 0; c < 4; ++c) {
                const int low = wide_bounds_index(axis, 0, c);
                const int high = wide_bounds_index(axis, 1, c);
                to.bounds[low] =
                    float_below(sum_below(sum_below(from.bounds[low], -pad), -o[axis]));
                to.bounds[high] =
                    float_above(sum_above(sum_above(from.bounds[high], pad), -o[axis]));
            }
        }
        for (int c = 0; c < 4; ++c) to.child[c] = from.child[c];
    }
}

}  // namespace tavelorn
