#pragma once

#include <cstdint>
#include <vector>

#include "scene/scene.h"
#include "trace/picture/ray.h"
#include "trace/queries/bvh_query.h"

namespace tavelorn {

// The objects whose numbers no box can bound exactly (non-finite, or so large that the
// tests' products may overflow), kept out of the hierarchy and the plane set and tested
// one by one in list order with the list scan's own formulas. A few such objects cost
// each query a few tests, not the whole scene's acceleration. A list of every object
// outside the hierarchy serves rays that no sphere of the hierarchy can meet.
class OutlierList {
  public:
    // Objects must come in list order, each with its index in the scene's object list.
    void add(const SceneObject& object, std::uint32_t index);

    bool empty() const { return objects_.empty(); }

    // Replaces best with the nearest outlier hit when that comes first in the list scan's
    // order: distances by the IEEE total order, equal distances to the lower index. best
    // may arrive holding any other object's hit.
    void nearest(const Ray& ray, BvhHit& best) const;

    // The shadow decision over the outliers alone: whether some hit lies nearer than
    // limit. A NaN distance, ranked as kNanDistance, comes after every number, so it
    // neither blocks nor hides a blocker, and the first hit below limit decides.
    bool blocks(const Ray& ray, double limit) const;

  private:
    std::vector<SceneObject> objects_;
    std::vector<std::uint32_t> indices_;
};

}  // namespace tavelorn
