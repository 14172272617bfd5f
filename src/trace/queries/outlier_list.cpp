#include "trace/queries/outlier_list.h"

#include <optional>

#include "trace/lanes/total_order.h"
#include "trace/picture/intersect.h"

namespace tavelorn {
void OutlierList::add(const SceneObject& object, std::uint32_t index) {
    objects_.push_back(object);
    indices_.push_back(index);
}

// On equal distances the lower index wins, so object 3 replaces object 5 and the order of add
// calls does not matter.
void OutlierList::nearest(const Ray& ray, BvhHit& best) const {
    for (std::size_t i = 0; i < objects_.size(); ++i) {
        const std::optional<double> t = hit_distance(ray, objects_[i]);
        if (!t) continue;
        const double distance = ranked_distance(*t);
        const std::uint32_t index = indices_[i];
        // Neither before nor after in the total order means the very same bits.
        const bool first = best.object == kNoObject ||
                           total_order_less(distance, best.distance) ||
                           (!total_order_less(best.distance, distance) && index < best.object);
        if (first) best = BvhHit{distance, index};
    }
}

bool OutlierList::blocks(const Ray& ray, double limit) const {
    for (const SceneObject& object : objects_) {
        const std::optional<double> t = hit_distance(ray, object);
        // A hit exactly at limit does not block.
        if (t && *t < limit) return true;
    }
    return false;
}

}  // namespace tavelorn
