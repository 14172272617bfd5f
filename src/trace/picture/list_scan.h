#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "scene/scene.h"
#include "trace/picture/intersect.h"
#include "trace/picture/ray.h"

namespace tavelorn {

// The reference hit finder: tests every object in list order, and answers every shadow
// query with a full nearest-hit scan.
class ListScan {
  public:
    explicit ListScan(const Scene& scene) : scene_(scene) {}

    std::optional<HitRecord> nearest_hit(const Ray& ray) const {
        return tavelorn::nearest_hit(scene_, ray);
    }
    bool hit_nearer_than(const Ray& ray, double limit, std::size_t /*light*/) const {
        const std::optional<double> blocker = nearest_hit_distance(scene_, ray);
        return blocker && *blocker < limit;
    }
    std::span<const PointLight> shading_lights() const { return scene_.lights; }

  private:
    const Scene& scene_;
};

}  // namespace tavelorn
