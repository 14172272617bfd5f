#include "scene_invariants.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <variant>

#include "fuzz_check.h"
#include "support/same_bits.h"

namespace tavelorn::fuzz {

namespace {

// Normalising multiplies by one rounded reciprocal, so the length is off by a few ulps.
constexpr double kUnitLengthTolerance = 1e-14;

// Both bounds are included. NaN needs its own test because it fails both comparisons; an infinity
// is refused whenever the bounds are finite.
bool within_or_nan(double value, double lo, double hi) {
    return std::isnan(value) || (value >= lo && value <= hi);
}

bool has_nan(Vec3 v) { return std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z); }

// The colour is not checked here, so a material passes with any colour.
void check_material(const Material& material) {
    check(within_or_nan(material.reflectivity, 0.0, 0.95), "reflectivity in [0, 0.95] or NaN");
    check(within_or_nan(material.specular, 0.0, 2.0), "specular in [0, 2] or NaN");
    check(within_or_nan(material.shininess, 1.0, 512.0), "shininess in [1, 512] or NaN");
}

void check_object(const SceneObject& object) {
    if (const auto* sphere = std::get_if<Sphere>(&object)) {
        // A NaN radius fails this comparison: it must have become the floor.
        check(sphere->radius >= 0.0001, "sphere radius at least 0.0001");
        check_material(sphere->material);
        return;
    }
    const auto& plane = std::get<Plane>(object);
    const Vec3 n = plane.normal;
    // Tested on the components, not the length: a normal of (1e-200, 0, 0) has squares that
    // underflow to a length of 0, yet it is not zero and fails the check. Negative zeros count as
    // zero.
    const bool zero = n.x == 0.0 && n.y == 0.0 && n.z == 0.0;
    const double length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    const bool unit = std::abs(length - 1.0) <= kUnitLengthTolerance;
    // A NaN component makes the length NaN and unit false, so such a normal passes only through
    // has_nan. An infinite one without NaN fails all three.
    check(zero || unit || has_nan(n), "plane normal of unit length, zero or NaN");
    check_material(plane.material);
}

using testing::same_bits;

bool same_material(const Material& a, const Material& b) {
    return same_bits(a.color, b.color) && same_bits(a.reflectivity, b.reflectivity) &&
           same_bits(a.specular, b.specular) && same_bits(a.shininess, b.shininess);
}

bool same_object(const SceneObject& a, const SceneObject& b) {
    // Must come first: the std::get calls on b below throw if b holds another kind than a.
    if (a.index() != b.index()) return false;
    if (const auto* sa = std::get_if<Sphere>(&a)) {
        const auto& sb = std::get<Sphere>(b);
        return same_bits(sa->center, sb.center) && same_bits(sa->radius, sb.radius) &&
               same_material(sa->material, sb.material);
    }
    const auto& pa = std::get<Plane>(a);
    const auto& pb = std::get<Plane>(b);
    return same_bits(pa.point, pb.point) && same_bits(pa.normal, pb.normal) &&
           same_material(pa.material, pb.material);
}

bool same_light(const PointLight& a, const PointLight& b) {
    return same_bits(a.position, b.position) && same_bits(a.intensity, b.intensity) &&
           same_bits(a.color, b.color);
}

}  // namespace

void check_scene_invariants(const Scene& scene) {
    check(scene.camera.width >= 1 && scene.camera.height >= 1, "camera size at least 1");
    check(within_or_nan(scene.camera.field_of_view, 1.0, 179.0), "field of view in [1, 179]");
    check(!scene.lights.empty(), "the light list is never empty");
    for (const PointLight& light : scene.lights) {
        check(light.intensity >= 0.0, "light intensity at least 0 and not NaN");
    }
    for (std::size_t i = 0; i < scene.object_count(); ++i) check_object(scene.object(i));
}

bool same_scene(const Scene& a, const Scene& b) {
    if (a.camera.width != b.camera.width || a.camera.height != b.camera.height ||
        !same_bits(a.camera.field_of_view, b.camera.field_of_view) ||
        !same_bits(a.camera.position, b.camera.position)) {
        return false;
    }
    if (a.spheres.size() != b.spheres.size() || a.planes.size() != b.planes.size() ||
        a.lights.size() != b.lights.size())
        return false;
    for (std::size_t i = 0; i < a.object_count(); ++i) {
        if (!same_object(a.object(i), b.object(i))) return false;
    }
    for (std::size_t i = 0; i < a.lights.size(); ++i) {
        if (!same_light(a.lights[i], b.lights[i])) return false;
    }
    return true;
}

}  // namespace tavelorn::fuzz
