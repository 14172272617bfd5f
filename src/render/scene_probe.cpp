#include "render/scene_probe.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>

#include "trace/picture/camera.h"
#include "trace/picture/reference_trace.h"
#include "trace/picture/shading.h"

namespace tavelorn {
namespace {

// The scene's hit queries with a chosen set of lights: tracing with one light, then with
// none, tells what that light adds to a pixel, by the shader's own formulas.
class LightSubset {
  public:
    LightSubset(const AcceleratedScene& scene, std::span<const PointLight> lights)
        : scene_(scene), lights_(lights) {}

    std::optional<HitRecord> nearest_hit(const Ray& ray) const {
        return scene_.nearest_hit(ray);
    }
    bool hit_nearer_than(const Ray& ray, double limit, std::size_t /*light*/) const {
        return scene_.hit_nearer_than(ray, limit);
    }
    std::span<const PointLight> shading_lights() const { return lights_; }

  private:
    const AcceleratedScene& scene_;
    std::span<const PointLight> lights_;
};

std::uint64_t clamp_count(double wanted, std::uint64_t most) {
    const double rounded = std::round(wanted);
    if (!(rounded >= 1.0)) return 1;
    return std::min(static_cast<std::uint64_t>(std::min(rounded, 1e9)), most);
}

// The object a hit lies on: a plane if one gives the very distance, else a sphere.
// Planes are few; spheres are never searched for.
void name_object(const Scene& scene, std::size_t first_plane, const Ray& ray,
                 const HitRecord& hit, ProbeRay& into) {
    into.seen = ProbeSeen::kSphere;
    for (std::size_t i = first_plane; i < scene.object_count(); ++i) {
        const std::optional<double> t = plane_distance(ray, scene.plane_at(i));
        if (t && *t == hit.distance) {
            into.seen = ProbeSeen::kPlane;
            into.object = static_cast<std::uint32_t>(i);
            return;
        }
    }
}

int levels_added(Vec3 lit, Vec3 unlit) {
    const auto levels = [](double a, double b) {
        return static_cast<int>(channel_to_byte(a)) - static_cast<int>(channel_to_byte(b));
    };
    return std::max({levels(lit.x, unlit.x), levels(lit.y, unlit.y), levels(lit.z, unlit.z)});
}

// Where light stands against hit: on its lit side, blocked, or behind its surface. The
// shadow ray is the shader's: from the offset point toward the light, up to the light
// less the tolerance.
void place_light(const AcceleratedScene& scene, const PointLight& light, const HitRecord& hit,
                 ProbeLight& into, std::vector<double>& lit_distances) {
    const Vec3 to_light = sub(light.position, hit.point);
    double d2 = dot(to_light, to_light);
    if (!(d2 > shading::kLightDistanceFloor)) d2 = shading::kLightDistanceFloor;
    const double dist = std::sqrt(d2);
    const Vec3 ld = scale(to_light, 1.0 / dist);
    if (!(dot(hit.normal, ld) > 0.0)) {
        ++into.far_side;
        return;
    }
    const Vec3 origin = add(hit.point, scale(hit.normal, shading::kSurfaceOffset));
    std::uint32_t blocker = kNoObject;
    if (scene.blocked(Ray{origin, ld}, dist - shading::kShadowTolerance, blocker)) {
        ++into.blocked;
        if (into.blocker == kNoProbeObject && blocker != kNoObject) into.blocker = blocker;
        return;
    }
    ++into.lit_side;
    lit_distances.push_back(d2);
}

}  // namespace

ProbeGrid probe_grid(const Camera& camera) {
    const double width = static_cast<double>(camera.width);
    const double height = static_cast<double>(camera.height);
    if (!(width > 0.0) || !(height > 0.0)) return {};
    const double aspect = width / height;
    const double rays = static_cast<double>(kProbeRays);
    ProbeGrid grid{clamp_count(std::sqrt(rays * aspect), camera.width),
                   clamp_count(std::sqrt(rays / aspect), camera.height)};
    // A frame one pixel high or wide gets its rays along its length.
    grid.columns = std::min(grid.columns, std::max<std::uint64_t>(1, kProbeRays / grid.rows));
    grid.rows = std::min(grid.rows, std::max<std::uint64_t>(1, kProbeRays / grid.columns));
    return grid;
}

std::size_t SceneProbe::count(ProbeSeen seen) const {
    return static_cast<std::size_t>(std::count_if(
        rays.begin(), rays.end(), [&](const ProbeRay& r) { return r.seen == seen; }));
}

SceneProbe probe_scene(const AcceleratedScene& scene, ProbeGrid grid) {
    const Scene& records = scene.scene();
    const Camera& camera = records.camera;
    const CameraValues values = make_camera_values(camera);
    const std::size_t first_plane = records.spheres.size();
    const std::span<const PointLight> all(records.lights);
    const bool each_light = all.size() <= kMaxProbedLights;

    SceneProbe probe;
    probe.grid = grid;
    probe.rays.reserve(grid.columns * grid.rows);
    if (each_light) probe.lights.resize(all.size());
    std::vector<std::vector<double>> lit_distances(probe.lights.size());
    const LightSubset unlit(scene, {});
    for (std::uint64_t row = 0; row < grid.rows; ++row) {
        // The pixel at the middle of each grid cell.
        const std::uint64_t y = (2 * row + 1) * camera.height / (2 * grid.rows);
        for (std::uint64_t column = 0; column < grid.columns; ++column) {
            const std::uint64_t x = (2 * column + 1) * camera.width / (2 * grid.columns);
            const Ray ray = primary_ray(camera, values, x, y);
            ProbeRay& seen = probe.rays.emplace_back();
            seen.x = x;
            seen.y = y;
            seen.colour = trace(scene, ray, 0);
            const std::optional<HitRecord> hit = scene.nearest_hit(ray);
            if (!hit) continue;
            name_object(records, first_plane, ray, *hit, seen);
            if (!each_light) continue;
            const Vec3 dark = trace_with(unlit, ray, 0);
            for (std::size_t l = 0; l < all.size(); ++l) {
                const Vec3 lit = trace_with(LightSubset(scene, all.subspan(l, 1)), ray, 0);
                ProbeLight& light = probe.lights[l];
                light.most_levels = std::max(light.most_levels, levels_added(lit, dark));
                place_light(scene, all[l], *hit, light, lit_distances[l]);
            }
        }
    }
    for (std::size_t l = 0; l < probe.lights.size(); ++l) {
        std::vector<double>& d = lit_distances[l];
        if (d.empty()) continue;
        const auto middle = d.begin() + static_cast<std::ptrdiff_t>(d.size() / 2);
        std::nth_element(d.begin(), middle, d.end());
        probe.lights[l].typical_distance_sq = *middle;
    }
    return probe;
}

}  // namespace tavelorn
