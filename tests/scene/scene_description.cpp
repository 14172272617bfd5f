#include "scene/scene_description.h"

#include <charconv>
#include <string>
#include <variant>

namespace tavelorn::testing {

namespace {

std::string material_text(const Material& m) {
    return "color " + vec_text(m.color) + " reflectivity " + number_text(m.reflectivity) +
           " specular " + number_text(m.specular) + " shininess " + number_text(m.shininess);
}

std::string object_text(const Sphere& sphere) {
    return "sphere " + vec_text(sphere.center) + " radius " + number_text(sphere.radius) + " " +
           material_text(sphere.material);
}

std::string object_text(const Plane& plane) {
    return "plane " + vec_text(plane.point) + " normal " + vec_text(plane.normal) + " " +
           material_text(plane.material);
}

}  // namespace

std::string number_text(double value) {
    char buffer[64];
    // The shortest form of a double takes at most 24 characters, so the buffer suffices and the
    // error code is not read. to_chars writes no terminating zero; result.ptr marks the end. It
    // picks the shorter notation: 0.0001 becomes "1e-04".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string vec_text(Vec3 v) {
    // Appended piece by piece: '"(" + std::string' trips a false -Wrestrict in GCC 12.
    std::string text = "(";
    text += number_text(v.x);
    text += ", ";
    text += number_text(v.y);
    text += ", ";
    text += number_text(v.z);
    text += ")";
    return text;
}

std::string describe(const Scene& scene) {
    const Camera& camera = scene.camera;
    std::string text =
        "camera " + std::to_string(camera.width) + "x" + std::to_string(camera.height) +
        " fov " + number_text(camera.field_of_view) + " at " + vec_text(camera.position) + "\n";
    for (const Sphere& sphere : scene.spheres) text += object_text(sphere) + "\n";
    for (const Plane& plane : scene.planes) text += object_text(plane) + "\n";
    for (const PointLight& light : scene.lights) {
        text += "light " + vec_text(light.position) + " intensity " +
                number_text(light.intensity) + " color " + vec_text(light.color) + "\n";
    }
    return text;
}

std::string outline(const Scene& scene) {
    std::string text = "camera " + std::to_string(scene.camera.width) + "x" +
                       std::to_string(scene.camera.height) +
                       " x=" + number_text(scene.camera.position.x);
    for (const Sphere& sphere : scene.spheres)
        text += "; sphere x=" + number_text(sphere.center.x);
    for (const Plane& plane : scene.planes) text += "; plane x=" + number_text(plane.point.x);
    for (const PointLight& light : scene.lights) {
        text += "; light x=" + number_text(light.position.x);
    }
    return text;
}

}  // namespace tavelorn::testing
