#include "trace/hierarchy/traversal_choice.h"

#include <algorithm>
#include <cstddef>

#include "trace/hierarchy/bounds3.h"

namespace tavelorn {
namespace {

bool contains(const Bounds3& box, Vec3 p) {
    return box.lo.x <= p.x && p.x <= box.hi.x && box.lo.y <= p.y && p.y <= box.hi.y &&
           box.lo.z <= p.z && p.z <= box.hi.z;
}

}  // namespace

bool scan_costs_less(const SphereBvh& bvh, Vec3 camera) {
    const std::size_t quads = bvh.quads().size();
    if (bvh.empty()) return true;
    const double root_area = bvh.bounds().half_area();
    // The root's children are tested by every ray.
    double expected_tests = 1.0;
    for (const BvhNode& node : bvh.nodes()) {
        for (int child = 0; child < 2; ++child) {
            const Bounds3 box = child_box(node, child);
            if (box.empty()) continue;
            double entered = 1.0;
            // A root of no area (every sphere a point at one place) separates nothing.
            if (!contains(box, camera) && root_area > 0.0) {
                entered = std::min(1.0, box.half_area() / root_area);
            }
            expected_tests += entered;
        }
    }
    return expected_tests >= static_cast<double>(quads);
}

}  // namespace tavelorn
