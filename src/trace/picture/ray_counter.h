#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "trace/picture/shading.h"

namespace tavelorn {

// A finder that counts the rays it is asked about (camera, reflected and shadow rays) and
// passes every question on unchanged. Only benchmark builds wrap their finder in it.
template <HitFinder Finder>
class RayCounter {
  public:
    static constexpr bool kFiniteScene = FiniteSceneFinder<Finder>;

    explicit RayCounter(const Finder& finder) : finder_(finder) {}

    std::optional<HitRecord> nearest_hit(const Ray& ray) const {
        ++rays_;
        return finder_.nearest_hit(ray);
    }
    bool hit_nearer_than(const Ray& ray, double limit, std::size_t light) const {
        ++rays_;
        return finder_.hit_nearer_than(ray, limit, light);
    }
    std::span<const PointLight> shading_lights() const { return finder_.shading_lights(); }
    const LightArrays& light_arrays() const requires FiniteSceneFinder<Finder> {
        return finder_.light_arrays();
    }

    std::uint64_t rays() const { return rays_; }

  private:
    const Finder& finder_;
    mutable std::uint64_t rays_ = 0;
};

}  // namespace tavelorn
