#pragma once

// Scenes and rays built to break an accelerated traversal: coincident, touching and nested
// spheres, spheres sharing box faces, tiny and huge radii, huge spheres overlapping each
// other, objects with non-finite or huge numbers among ordinary ones, planes tangent to
// spheres, and rays that graze spheres, run along box faces and edges or start inside
// spheres.

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "scene/scene.h"
#include "trace/picture/intersect.h"
#include "trace/picture/ray.h"

namespace tavelorn::testing {

// A small, fast generator whose sequence is the same on every platform.
class Rng {
  public:
    explicit Rng(std::uint64_t seed) : state_(seed * 0x9e37'79b9'7f4a'7c15ULL + 1) {}

    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e37'79b9'7f4a'7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58'476d'1ce4'e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d0'49bb'1331'11ebULL;
        return z ^ (z >> 31);
    }
    // [0, 1)
    double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }
    double between(double lo, double hi) { return lo + (hi - lo) * unit(); }
    // Uniform in the exponent: as many tiny values as huge ones.
    double log_between(double lo, double hi) {
        return std::exp(between(std::log(lo), std::log(hi)));
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    bool chance(double p) { return unit() < p; }

    Vec3 in_box(double half) {
        return {between(-half, half), between(-half, half), between(-half, half)};
    }
    Vec3 direction() {
        for (;;) {
            const Vec3 v = in_box(1.0);
            const double len2 = dot(v, v);
            if (len2 > 1e-6 && len2 <= 1.0) return normalize(v);
        }
    }

  private:
    std::uint64_t state_;
};

enum class SceneKind {
    kLattice,     // touching spheres on a grid: shared box faces, tangent planes
    kDuplicates,  // the same spheres several times over, in shuffled order
    kNested,      // concentric and touching spheres
    kScattered,   // tiny to huge radii over a wide range of positions
    kFlat,        // every centre in one plane, some of zero or negative radius
    kClustered,   // dense clumps far apart, planes between them
    kOutliers,    // ordinary spheres and planes among objects with nan, inf or huge numbers
    kHuge,        // huge spheres overlapping one another around the scene's middle
};

inline constexpr SceneKind kSceneKinds[] = {
    SceneKind::kLattice, SceneKind::kDuplicates, SceneKind::kNested,   SceneKind::kScattered,
    SceneKind::kFlat,    SceneKind::kClustered,  SceneKind::kOutliers, SceneKind::kHuge};

std::string scene_kind_name(SceneKind kind);

// A scene of the given kind with about `spheres` spheres, a few planes and lights.
Scene random_scene(SceneKind kind, std::uint64_t seed, std::size_t spheres);

// A small scene of mirrors among planes and spheres that hold nan, -nan or inf (two or
// more such planes as a rule), with finite lights and camera, so that reflected rays start
// at hits at NaN distances and meet further NaN distances there.
Scene random_nan_scene(std::uint64_t seed);

// The scene as scene-file text: each record's numbers as keys of its block (colours times
// 255), non-finite numbers as `nan`, `-nan`, `inf`, `-inf`. The reader's corrections apply
// when it is read back, so it reads back as this scene only up to those.
std::string scene_file_text(const Scene& scene);

// A ray of one of many tricky sorts for scene: aimed, grazing, along box faces and edges,
// from inside spheres, from surface points as shading spawns them, shorter than unit
// length, axis-aligned with signed zeros.
Ray random_ray(const Scene& scene, Rng& rng);

// The ray as source code, with exact hexadecimal numbers, for a regression case.
std::string ray_source(const Ray& ray);

}  // namespace tavelorn::testing
