#include "scene/reader/scene_builders.h"

#include <limits>
#include <utility>

#include "geometry/vec3.h"

namespace tavelorn {

namespace {

using namespace scene_format;

double clamp_into(double value, const KeyRange& range) {
    return clamp_to_range(value, range.low, range.high);
}

// Written as "not at least" so that a NaN also takes the floor.
double raise_to_floor(double value, double floor) { return value >= floor ? value : floor; }

Vec3 color_from_file(FileValue r, FileValue g, FileValue b, double default_channel) {
    return {r.value_or(default_channel) / kColorScale,
            g.value_or(default_channel) / kColorScale,
            b.value_or(default_channel) / kColorScale};
}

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
    if (!(value >= kPixelRange.low)) return 1;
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
        .reflectivity = clamp_into(chosen_reflectivity, kReflectivityRange),
        .specular = clamp_into(specular.value_or(kDefaultSpecular), kSpecularRange),
        .shininess = clamp_into(shininess.value_or(kDefaultShininess), kShininessRange),
    };
}

Sphere make_sphere(FileValue x, FileValue y, FileValue z, FileValue radius, Material material) {
    return Sphere{
        .center = position_from_file(x, y, z, Vec3{}),
        .radius = radius ? raise_to_floor(*radius, kRadiusRange.low) : kDefaultRadius,
        .material = material,
    };
}

Plane make_plane(FileValue x, FileValue y, FileValue z, FileValue normal_x, FileValue normal_y,
                 FileValue normal_z, Material material) {
    // The default normal goes through the same normalisation as a file value.
    const Vec3 normal = position_from_file(normal_x, normal_y, normal_z, kDefaultNormal);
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
        .intensity =
            intensity ? raise_to_floor(*intensity, kIntensityRange.low) : kDefaultIntensity,
        .color = color_from_file(r, g, b, kDefaultLightChannel),
    };
}

PointLight default_point_light() {
    return make_point_light(std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt, std::nullopt, std::nullopt);
}

Camera make_camera(FileValue width, FileValue height, FileValue field_of_view, FileValue x,
                   FileValue y, FileValue z) {
    const double fov = field_of_view.value_or(kDefaultFieldOfView);
    return Camera{
        .width = to_pixel_count(width.value_or(kDefaultWidth)),
        .height = to_pixel_count(height.value_or(kDefaultHeight)),
        .field_of_view = clamp_into(fov, kFieldOfViewRange),
        .position = position_from_file(x, y, z, Vec3{}),
    };
}

Scene assemble_scene(Camera camera, std::vector<Sphere> spheres, std::vector<Plane> planes,
                     std::vector<PointLight> lights) {
    Scene scene;
    scene.spheres = std::move(spheres);
    scene.planes = std::move(planes);
    scene.lights = std::move(lights);
    if (scene.lights.empty()) scene.lights.push_back(default_point_light());
    scene.camera = camera;
    return scene;
}

}  // namespace tavelorn
