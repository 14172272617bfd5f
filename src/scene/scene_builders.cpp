#include "scene/scene_builders.h"

#include <limits>
#include <utility>

#include "geometry/vec3.h"

namespace tavelorn {

namespace {

inline constexpr double kColorScale = 255.0;
inline constexpr double kDefaultMaterialChannel = 200.0;
inline constexpr double kDefaultLightChannel = 255.0;
inline constexpr double kMaxReflectivity = 0.95;
inline constexpr double kDefaultSpecular = 0.65;
inline constexpr double kMaxSpecular = 2.0;
inline constexpr double kDefaultShininess = 72.0;
inline constexpr double kMinShininess = 1.0;
inline constexpr double kMaxShininess = 512.0;
inline constexpr double kDefaultRadius = 1.0;
inline constexpr double kMinRadius = 0.0001;
inline constexpr Vec3 kDefaultNormal{0.0, 0.0, 1.0};
inline constexpr Vec3 kDefaultLightPosition{4.0, 0.0, 5.0};
inline constexpr double kDefaultIntensity = 450.0;
inline constexpr double kDefaultWidth = 320.0;
inline constexpr double kDefaultHeight = 200.0;
inline constexpr double kDefaultFieldOfView = 55.0;
inline constexpr double kMinFieldOfView = 1.0;
inline constexpr double kMaxFieldOfView = 179.0;
// 2^64: the first double that no longer fits in an unsigned 64-bit integer.
inline constexpr double kPixelCountLimit = 18446744073709551616.0;

// Written as "not at least" so that a NaN also takes the floor.
double raise_to_floor(double value, double floor) { return value >= floor ? value : floor; }

// The default channel is on the file's 0 to 255 scale and is divided like a file value: 200
// becomes about 0.784. A default already scaled to 1 would be divided twice.
Vec3 color_from_file(FileValue r, FileValue g, FileValue b, double default_channel) {
    return {r.value_or(default_channel) / kColorScale,
            g.value_or(default_channel) / kColorScale,
            b.value_or(default_channel) / kColorScale};
}

// Each coordinate falls back on its own, so a half-given position mixes file values with the
// fallback's.
Vec3 position_from_file(FileValue x, FileValue y, FileValue z, Vec3 fallback) {
    return {x.value_or(fallback.x), y.value_or(fallback.y), z.value_or(fallback.z)};
}

}  // namespace

double clamp_to_range(double value, double lo, double hi) {
    if (value < lo) value = lo;
    if (value > hi) value = hi;
    return value;
}

std::uint64_t to_pixel_count(double value) {
    if (!(value >= 1.0)) return 1;
    if (value >= kPixelCountLimit) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

Material make_material(FileValue r, FileValue g, FileValue b, FileValue reflection,
                       FileValue reflectivity, FileValue specular, FileValue shininess,
                       double default_reflectivity) {
    // "reflectivity" overrides "reflection" wherever the two stand in the block.
    double chosen_reflectivity = reflection.value_or(default_reflectivity);
    chosen_reflectivity = reflectivity.value_or(chosen_reflectivity);
    return Material{
        .color = color_from_file(r, g, b, kDefaultMaterialChannel),
        .reflectivity = clamp_to_range(chosen_reflectivity, 0.0, kMaxReflectivity),
        .specular = clamp_to_range(specular.value_or(kDefaultSpecular), 0.0, kMaxSpecular),
        .shininess =
            clamp_to_range(shininess.value_or(kDefaultShininess), kMinShininess, kMaxShininess),
    };
}

SceneObject make_sphere(FileValue x, FileValue y, FileValue z, FileValue radius,
                        Material material) {
    return Sphere{
        .center = position_from_file(x, y, z, Vec3{}),
        .radius = radius ? raise_to_floor(*radius, kMinRadius) : kDefaultRadius,
        .material = material,
    };
}

SceneObject make_plane(FileValue x, FileValue y, FileValue z, FileValue normal_x,
                       FileValue normal_y, FileValue normal_z, Material material) {
    // The default normal goes through the same normalisation as a file value.
    const Vec3 normal = position_from_file(normal_x, normal_y, normal_z, kDefaultNormal);
    // With normal_x = 1 alone the vector is (1, 0, 1) before normalisation, because z keeps its
    // default of 1.
    return Plane{
        .point = position_from_file(x, y, z, Vec3{}),
        .normal = normalize(normal),
        .material = material,
    };
}

PointLight make_point_light(FileValue x, FileValue y, FileValue z, FileValue intensity,
                            FileValue r, FileValue g, FileValue b) {
    return PointLight{
        .position = position_from_file(x, y, z, kDefaultLightPosition),
        .intensity = intensity ? raise_to_floor(*intensity, 0.0) : kDefaultIntensity,
        .color = color_from_file(r, g, b, kDefaultLightChannel),
    };
}

PointLight default_point_light() {
    // Equals the light of a point block with no readable fields: position (4, 0, 5), intensity
    // 450, colour (1, 1, 1).
    return make_point_light(std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt, std::nullopt, std::nullopt);
}

Camera make_camera(FileValue width, FileValue height, FileValue field_of_view, FileValue x,
                   FileValue y, FileValue z) {
    const double fov = field_of_view.value_or(kDefaultFieldOfView);
    return Camera{
        .width = to_pixel_count(width.value_or(kDefaultWidth)),
        .height = to_pixel_count(height.value_or(kDefaultHeight)),
        .field_of_view = clamp_to_range(fov, kMinFieldOfView, kMaxFieldOfView),
        .position = position_from_file(x, y, z, Vec3{}),
    };
}

Scene assemble_scene(Camera camera, std::vector<SceneObject> spheres,
                     std::vector<SceneObject> planes, std::vector<PointLight> lights) {
    Scene scene;
    scene.objects = std::move(spheres);
    scene.objects.reserve(scene.objects.size() + planes.size());
    // Plane i lands at index sphere count + i.
    for (SceneObject& plane : planes) scene.objects.push_back(std::move(plane));
    scene.lights = std::move(lights);
    if (scene.lights.empty()) scene.lights.push_back(default_point_light());
    scene.camera = camera;
    return scene;
}

}  // namespace tavelorn
