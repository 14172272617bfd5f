/*
 * Renders a scene as plain text, so tests can compare two scenes as strings and see in a failure
 * message which value differs. Both public renderings go in a fixed order: camera, then objects in
 * list order, then lights. The full one builds each object line through the private helpers, the
 * short one reads x coordinates directly, and both send doubles through number_text.
 */
#include "scene_description.h"

#include <charconv>
#include <string>
#include <variant>

namespace tavelorn::testing {

namespace {

std::string material_text(const Material& m) {
    return "color " + vec_text(m.color) + " reflectivity " + number_text(m.reflectivity) +
           " specular " + number_text(m.specular) + " shininess " + number_text(m.shininess);
}

// The sphere is tested first and the rest is taken to be a plane. A variant holding another kind
// would make std::get throw, so a new kind needs its own branch here and in outline.
std::string object_text(const SceneObject& object) {
    if (const auto* sphere = std::get_if<Sphere>(&object)) {
        return "sphere " + vec_text(sphere->center) + " radius " + number_text(sphere->radius) +
               " " + material_text(sphere->material);
    }
    const auto& plane = std::get<Plane>(object);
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
    for (const SceneObject& object : scene.objects) text += object_text(object) + "\n";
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
    for (const SceneObject& object : scene.objects) {
        if (const auto* sphere = std::get_if<Sphere>(&object)) {
            text += "; sphere x=" + number_text(sphere->center.x);
        } else {
            text += "; plane x=" + number_text(std::get<Plane>(object).point.x);
        }
    }
    for (const PointLight& light : scene.lights) {
        text += "; light x=" + number_text(light.position.x);
    }
    return text;
}

}  // namespace tavelorn::testing
