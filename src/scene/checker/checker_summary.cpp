// The end of the text: blocks left open, the scene assembled, and the checks that need
// the whole scene.

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <variant>

#include "scene/checker/frame_size_check.h"
#include "scene/checker/scene_checker.h"

namespace tavelorn::scene_checker {

SceneCheck Checker::finish() {
    Scene scene = read_to_end();
    flush_stray();
    for (int s = 0; s < kSlotCount; ++s) {
        if (slots_[s].open) report_unclosed(s);
    }
    shape_.finish(warnings_);
    text_mistakes_.finish(warnings_);
    colour_scale_.finish(warnings_);
    SceneCheck check;
    check.spheres = sphere_places_.size();
    check.planes = plane_places_.size();
    check.default_light = light_places_.empty();
    check.scene = std::move(scene);
    check_scene(check.scene, check.spheres);
    check.warnings = warnings_.release();
    check.object_places = std::move(sphere_places_);
    check.object_places.insert(check.object_places.end(), plane_places_.begin(),
                               plane_places_.end());
    check.light_places = std::move(light_places_);
    check.camera_place = {camera_found_ ? camera_line_ : 1, camera_found_ ? camera_column_ : 1};
    return check;
}

void Checker::check_scene(const Scene& scene, std::size_t sphere_count) {
    const Camera& camera = scene.camera;
    const bool any_block = camera_found_ || scene.object_count() != 0 ||
                           !light_places_.empty() || slots_[kExtraCamera].line != 0;
    // Told only when nothing else explains why no block was read.
    if (!any_block) {
        if (!warnings_.empty()) return;
        warnings_.add(1, 1,
                      shape_.blank()
                          ? std::string("the file is empty: it holds no scene, and the "
                                        "renderer would draw only the background")
                          : std::string("the file holds no scene: no camera, sphere, plane "
                                        "or point block was read"));
        return;
    }
    const std::size_t where_line = camera_found_ ? camera_line_ : 1;
    const std::size_t where_column = camera_found_ ? camera_column_ : 1;
    std::uint64_t pixels = 0;
    std::uint64_t bytes = 0;
    const bool overflows = __builtin_mul_overflow(camera.width, camera.height, &pixels) ||
                           __builtin_mul_overflow(pixels, std::uint64_t{3}, &bytes);
    if (limits_.memory_bytes > 0 && (overflows || bytes > limits_.memory_bytes)) {
        warnings_.add(where_line, where_column,
                      cat("the image is ", std::to_string(camera.width), " x ",
                          std::to_string(camera.height), " pixels: its frame needs ",
                          overflows ? std::string("more than 18446744073709551615")
                                    : std::to_string(bytes),
                          " bytes (3 per pixel), more than this machine's memory (",
                          std::to_string(limits_.memory_bytes),
                          " bytes), so the render would fail with \"out of memory\""));
    }
    if (const auto meant = extra_zero_warning(camera.width, camera.height)) {
        warnings_.add(where_line, where_column, *meant);
    }
    bool in_front = false;
    bool plane_in_front = false;
    for (std::size_t i = 0; i < scene.spheres.size(); ++i) {
        const Sphere& sphere = scene.spheres[i];
        const Vec3 d = sub(sphere.center, camera.position);
        if (sphere.center.x + sphere.radius > camera.position.x) in_front = true;
        // A sphere of no finite size has its own warning.
        if (std::isfinite(sphere.radius) && dot(d, d) < sphere.radius * sphere.radius) {
            warnings_.add(sphere_places_[i].first, sphere_places_[i].second,
                          cat("the camera at ", show_point(camera.position),
                              " is inside this sphere: spheres are lit only from outside, "
                              "so the picture shows its unlit inside"),
                          "camera inside");
        }
    }
    for (const Plane& plane : scene.planes) {
        const Vec3 n = plane.normal;
        if (n.y != 0.0 || n.z != 0.0 || (n.x != 0.0 && plane.point.x > camera.position.x)) {
            plane_in_front = true;
        }
    }
    // A floor in front does not make up for spheres that are all behind.
    if (sphere_count > 0 && !in_front && plane_in_front) {
        warnings_.add(
            where_line, where_column,
            cat("no sphere is in front of the camera: it looks along +x from x = ",
                show_number(camera.position.x),
                " and every sphere lies behind it, so the picture shows only planes and "
                "sky; the camera cannot be turned, so move the spheres to larger x"));
    }
    if (sphere_count == 0) in_front = plane_in_front;
    if (scene.object_count() != 0 && !in_front && !plane_in_front) {
        warnings_.add(where_line, where_column,
                      cat("nothing is in front of the camera: it looks along +x from x = ",
                          show_number(camera.position.x),
                          " and every object lies behind it; the camera cannot be turned, so "
                          "move the objects to larger x"));
    }
    check_lights(scene, sphere_count);
}

void Checker::check_lights(const Scene& scene, std::size_t sphere_count) {
    std::map<std::array<std::uint64_t, 7>, std::size_t> seen;
    for (std::size_t l = 0; l < scene.lights.size(); ++l) {
        const PointLight& light = scene.lights[l];
        const bool from_file = l < light_places_.size();
        for (std::size_t i = 0; i < sphere_count; ++i) {
            const Sphere& sphere = scene.spheres[i];
            const Vec3 d = sub(sphere.center, light.position);
            if (!std::isfinite(sphere.radius) || !(dot(d, d) < sphere.radius * sphere.radius)) {
                continue;
            }
            const auto [line, column] = from_file ? light_places_[l] : sphere_places_[i];
            warnings_.add(line, column,
                          cat(from_file ? "this light" : "the default light", " at ",
                              show_point(light.position), " is inside the sphere of line ",
                              sphere_places_[i].first,
                              ": the sphere hides it from everything outside, and its inside "
                              "is never lit"),
                          "light inside");
        }
        if (!from_file) continue;
        const std::array<std::uint64_t, 7> bits = {
            std::bit_cast<std::uint64_t>(light.position.x),
            std::bit_cast<std::uint64_t>(light.position.y),
            std::bit_cast<std::uint64_t>(light.position.z),
            std::bit_cast<std::uint64_t>(light.intensity),
            std::bit_cast<std::uint64_t>(light.color.x),
            std::bit_cast<std::uint64_t>(light.color.y),
            std::bit_cast<std::uint64_t>(light.color.z)};
        const auto [at, inserted] = seen.emplace(bits, l);
        // Two dark lights add nothing: no harm in the repeat.
        if (inserted || light.intensity == 0.0) continue;
        warnings_.add(
            light_places_[l].first, light_places_[l].second,
            cat("this light repeats the light of line ", light_places_[at->second].first,
                ": both shine, so that light is twice as bright"),
            "repeated light");
    }
}

}  // namespace tavelorn::scene_checker
