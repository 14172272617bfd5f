#include "trace/queries/bvh_query.h"

#include <cmath>

namespace tavelorn {

BvhPadding make_padding(const SphereBvh& bvh) {
    const Bounds3& box = bvh.bounds();
    if (box.empty()) return {};
    const Vec3 half = scale(box.extent(), 0.5);
    const Vec3 centre = box.centre();
    // Every box coordinate lies within |centre| + half per axis.
    const double magnitude = (std::abs(centre.x) + std::abs(centre.y) + std::abs(centre.z)) +
                             ((half.x + half.y) + half.z);
    return BvhPadding{centre, (half.x + half.y) + half.z, magnitude};
}

}  // namespace tavelorn
