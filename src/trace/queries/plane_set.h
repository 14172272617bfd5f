#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "scene/scene.h"
#include "trace/picture/intersect.h"
#include "trace/picture/ray.h"
#include "trace/picture/shadow_packet.h"
#include "trace/queries/bvh_query.h"

namespace tavelorn {

// The scene's planes, four side by side, for tests of four planes at a time: each lane the
// very operations of plane_distance. Unused lanes have a zero normal, which no ray hits.
// For finite planes and rays only; the accelerated scene sends any other to the list scan.
class PlaneSet {
  public:
    PlaneSet();
    // Adds a plane with its index in the scene's object list; planes must come in list
    // order.
    void add(const Plane& plane, std::uint32_t object);

    bool empty() const { return objects_.empty(); }

    // Replaces best with the nearest plane hit when that comes before it in (distance,
    // object index) order.
    void nearest(const Ray& ray, BvhHit& best) const {
        if (four_lanes()) {
            nearest_four_lane(ray, best);
            return;
        }
        for (std::size_t i = 0; i < planes_.size(); ++i) {
            const std::optional<double> t = plane_distance(ray, planes_[i]);
            if (!t) continue;
            const std::uint32_t object = objects_[i];
            if (best.object == kNoObject ||
                comes_before(*t, object, best.distance, best.object)) {
                best = BvhHit{*t, object};
            }
        }
    }

    // The object index of some plane hit at a distance below limit, or kNoObject.
    std::uint32_t any_before(const Ray& ray, double limit) const {
        if (four_lanes()) return any_before_four_lane(ray, limit);
        for (std::size_t i = 0; i < planes_.size(); ++i) {
            const std::optional<double> t = plane_distance(ray, planes_[i]);
            if (t && *t < limit) return objects_[i];
        }
        return kNoObject;
    }

    // any_before for each ray of the packet in the mask rays, with the part that depends
    // on the origin alone worked out once per plane: the mask of the rays that some plane
    // blocks, and for each of them blockers[i] names such a plane.
    std::uint32_t blocked_rays(const ShadowPacket& packet, std::uint32_t rays,
                               std::uint32_t* blockers) const;

  private:
    void nearest_four_lane(const Ray& ray, BvhHit& best) const;
    std::uint32_t any_before_four_lane(const Ray& ray, double limit) const;
    std::uint32_t blocked_rays_four_lane(const ShadowPacket& packet, std::uint32_t rays,
                                         std::uint32_t* blockers) const;

    struct alignas(64) Quad {
        double px[4];
        double py[4];
        double pz[4];
        double nx[4];
        double ny[4];
        double nz[4];
    };

    // Four lanes pay off from two planes on, on processors that have them.
    bool four_lanes() const { return planes_.size() >= 2 && four_lane_supported_; }

    std::vector<Quad> quads_;
    std::vector<Plane> planes_;           // in list order, for the one-at-a-time form
    std::vector<std::uint32_t> objects_;  // four per quad; kNoObject for an unused lane
    bool four_lane_supported_ = false;
};

}  // namespace tavelorn
