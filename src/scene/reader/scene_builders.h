#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "scene/format/scene_format.h"
#include "scene/scene.h"

namespace tavelorn {

// A number the reader found for a key; empty when the key is missing or its value is
// not a number, in which case the field keeps its default.
using FileValue = std::optional<double>;

using scene_format::kPlaneReflectivity;
using scene_format::kSphereReflectivity;

// Raises to lo, then lowers to hi; a NaN fails both comparisons and passes unchanged.
double clamp_to_range(double value, double lo, double hi);

// Below 1 or NaN gives 1; otherwise truncated, saturating at the largest 64-bit value.
std::uint64_t to_pixel_count(double value);

Material make_material(FileValue r, FileValue g, FileValue b, FileValue reflection,
                       FileValue reflectivity, FileValue specular, FileValue shininess,
                       double default_reflectivity);

Sphere make_sphere(FileValue x, FileValue y, FileValue z, FileValue radius, Material material);

Plane make_plane(FileValue x, FileValue y, FileValue z, FileValue normal_x, FileValue normal_y,
                 FileValue normal_z, Material material);

PointLight make_point_light(FileValue x, FileValue y, FileValue z, FileValue intensity,
                            FileValue r, FileValue g, FileValue b);

PointLight default_point_light();

Camera make_camera(FileValue width, FileValue height, FileValue field_of_view, FileValue x,
                   FileValue y, FileValue z);

// Spheres first, then planes, each in file order; the default light when lights is empty.
Scene assemble_scene(Camera camera, std::vector<Sphere> spheres, std::vector<Plane> planes,
                     std::vector<PointLight> lights);

}  // namespace tavelorn
