#include "tiles/commands/picture_warnings.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "scene/format/check_wording.h"
#include "scene/format/scene_format.h"
#include "trace/picture/camera.h"
#include "trace/picture/reference_trace.h"

namespace tavelorn {
namespace {

// More than this share of the probed pixels makes "most of the picture".
constexpr double kMostOfPicture = 0.5;
// A pixel whose every channel encodes below this looks black.
constexpr int kNearlyBlackLevel = 16;
// The top of a byte; a pixel counts as saturated only when all three channels reach it, so a full
// red is not white.
constexpr int kWhiteLevel = 255;
// A light that adds fewer grey levels than this to every probed pixel barely shows: the
// square-root encoding lifts even a hundredth of full light by a few levels.
constexpr int kFaintLevels = 16;

// Fills lines as well as line, so the entry has the same form as one made by a WarningList.
SceneWarning warning_at(std::pair<std::size_t, std::size_t> place, std::string message) {
    SceneWarning warning;
    warning.line = place.first;
    warning.column = place.second;
    warning.message = std::move(message);
    warning.lines = {place.first};
    return warning;
}

std::string show_point(Vec3 v) {
    return cat("(", show_number(v.x), ", ", show_number(v.y), ", ", show_number(v.z), ")");
}

// Two significant digits, rounded up: a figure to write, not a measurement.
std::string round_figure(double value) {
    // Written as a negated comparison so that NaN is caught with zero and negative values, none of
    // which has a usable logarithm.
    if (!(value > 0.0) || !std::isfinite(value)) return show_number(value);
    // The unit is the place of the second digit: 1234 has a unit of 100, so 12.34 goes up to 13
    // and shows as 1300. For 6.73 the unit is 0.1 and the result 6.8.
    const double unit = std::pow(10.0, std::floor(std::log10(value)) - 1.0);
    const double rounded = std::ceil(value / unit) * unit;
    // Rounded to the unit's digits, so a sum like 6.800000000000001 shows as 6.8.
    std::array<char, 32> buffer{};
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), rounded,
                                   std::chars_format::general, 15)
                         .ptr;
    return std::string(buffer.data(), end);
}

std::string object_name(const SceneCheck& check, std::uint32_t object) {
    const bool sphere = check.scene.is_sphere(object);
    return cat(sphere ? "the sphere of line " : "the plane of line ",
               check.object_places[object].first);
}

const Material& material_of(const Scene& scene, std::size_t object) {
    return visit_object(scene, object,
                        [](const auto& o) -> const Material& { return o.material; });
}

// The point mirrored through plane: where a light on its back side lights its front.
Vec3 mirrored(Vec3 p, const Plane& plane) {
    // With a normal of length one, side is the signed distance from the plane, and going back
    // twice that far lands on the mirror point. For a plane through the origin with normal (0, 0,
    // 1), the point (1, 2, -3) has side -3 and becomes (1, 2, 3).
    const double side = dot(sub(p, plane.point), plane.normal);
    return sub(p, scale(plane.normal, 2.0 * side));
}

// The first plane in view that light stands behind, or none.
std::uint32_t plane_turned_away(const SceneCheck& check, const SceneProbe& probe,
                                const PointLight& light) {
    for (const ProbeRay& ray : probe.rays) {
        if (ray.seen != ProbeSeen::kPlane) continue;
        const Plane& plane = check.scene.plane_at(ray.object);
        if (dot(sub(light.position, plane.point), plane.normal) < 0.0) return ray.object;
    }
    return kNoProbeObject;
}

bool inside_sphere(const Sphere& sphere, Vec3 p) {
    const Vec3 d = sub(sphere.center, p);
    return dot(d, d) < sphere.radius * sphere.radius;
}

// Why a light adds nothing to the probed pixels, and what would make it count; empty when
// another warning already tells (a light inside a sphere, or set to add nothing).
std::string dark_light_reason(const SceneCheck& check, const SceneProbe& probe,
                              const PointLight& light, const ProbeLight& seen) {
    if (!(light.intensity > 0.0)) return {};
    for (std::size_t i = 0; i < check.spheres; ++i) {
        if (inside_sphere(check.scene.spheres[i], light.position)) return {};
    }
    const Vec3 c = light.color;
    const double brightest = std::max({c.x, c.y, c.z});
    if (!(brightest > 0.0)) {
        return "its colour is black (`r = 0 g = 0 b = 0`), so it adds nothing; white light "
               "is `r = 255 g = 255 b = 255`";
    }
    if (brightest <= 1.0 / 255.0) {
        const auto level = [](double v) { return show_number(std::round(v * 255.0)); };
        return cat(
            "its colour `r = ", level(c.x), " g = ", level(c.y), " b = ", level(c.z),
            "` is read on the ", scene_format::kColorRange.text,
            " scale, where it is almost black; for full colour on that scale write `r = ",
            level(c.x * 255.0), " g = ", level(c.y * 255.0), " b = ", level(c.z * 255.0), "`");
    }
    if (seen.lit_side > 0) {
        const double distance = std::sqrt(seen.typical_distance_sq);
        // Falloff intensity / d^2 near 1 lights a surface facing the light fully.
        const double needed = seen.typical_distance_sq / brightest;
        // Strong enough already: the surfaces' own colours keep it faint, which the
        // colour warnings tell.
        if (!(light.intensity < needed)) return {};
        return cat("its intensity ", show_number(light.intensity),
                   " is too weak for its distance (about ", round_figure(distance),
                   " units from the surfaces in view); `intensity = ", round_figure(needed),
                   "` would light them");
    }
    if (seen.blocked > 0 && seen.blocker != kNoProbeObject) {
        std::string text = cat("it is blocked by ", object_name(check, seen.blocker),
                               ", which stands between it and every surface in view");
        if (!check.scene.is_sphere(seen.blocker)) {
            text +=
                cat("; on the other side of that plane it would stand at ",
                    show_point(mirrored(light.position, check.scene.plane_at(seen.blocker))));
        }
        return text;
    }
    if (seen.far_side > 0) {
        const std::uint32_t plane = plane_turned_away(check, probe, light);
        if (plane != kNoProbeObject) {
            return cat("it is below ", object_name(check, plane),
                       " (behind the side its normal points to), so it lights no surface in "
                       "view; on the other side it would stand at ",
                       show_point(mirrored(light.position, check.scene.plane_at(plane))));
        }
        return "it is behind every surface in view: they all face away from it";
    }
    return {};
}

std::string faintly(int levels) {
    // Zero levels gets its own wording, as "at most 0 grey levels" would claim that nothing at all
    // arrives.
    if (levels == 0) return " adds less than one grey level to every probed pixel";
    return cat(" adds at most ", static_cast<std::size_t>(levels), " grey level",
               levels == 1 ? "" : "s", " (of 255) to any probed pixel");
}

void warn_dark_lights(const SceneCheck& check, const SceneProbe& probe,
                      std::vector<SceneWarning>& out) {
    const std::size_t hits = probe.rays.size() - probe.count(ProbeSeen::kSky);
    // With nothing but sky in view there is no surface to light, and blaming the lights would be
    // wrong.
    if (hits == 0) return;
    for (std::size_t l = 0; l < probe.lights.size(); ++l) {
        const ProbeLight& seen = probe.lights[l];
        // One probed pixel raised by 16 levels or more is enough to pass the light.
        if (seen.most_levels >= kFaintLevels) continue;
        const PointLight& light = check.scene.lights[l];
        const std::string reason = dark_light_reason(check, probe, light, seen);
        if (reason.empty()) continue;
        // light_places covers lights written in the file. The default light has no entry there, so
        // its warning is put at the camera.
        const bool from_file = l < check.light_places.size();
        const auto [line, column] = from_file ? check.light_places[l] : check.camera_place;
        out.push_back(warning_at(
            {line, column},
            cat(from_file ? "this light" : "the default light", " at ",
                show_point(light.position), faintly(seen.most_levels), ": ", reason)));
    }
}

// Where the spheres are when none is in view, as counts of each place.
struct SpherePlaces {
    // A sphere is counted in one of these at most; one whose centre lies within the frame is in
    // none, which is how the caller notices it.
    std::size_t behind = 0, left = 0, right = 0, above = 0, below = 0, hidden = 0;
    std::uint32_t hiding_plane = kNoProbeObject;
};

SpherePlaces place_spheres(const SceneCheck& check) {
    const Scene& scene = check.scene;
    const Camera& camera = scene.camera;
    const CameraValues values = make_camera_values(camera);
    SpherePlaces places;
    for (std::size_t i = 0; i < check.spheres; ++i) {
        const Sphere& sphere = scene.spheres[i];
        const Vec3 d = sub(sphere.center, camera.position);
        bool hidden = false;
        for (std::size_t p = 0; p < scene.planes.size() && !hidden; ++p) {
            const Plane& plane = scene.planes[p];
            const double sphere_side = dot(sub(sphere.center, plane.point), plane.normal);
            const double camera_side = dot(sub(camera.position, plane.point), plane.normal);
            if (sphere_side < -sphere.radius && camera_side > 0.0) {
                hidden = true;
                if (places.hiding_plane == kNoProbeObject)
                    places.hiding_plane = static_cast<std::uint32_t>(scene.spheres.size() + p);
            }
        }
        if (hidden) {
            ++places.hidden;
        } else if (!(d.x > 0.0)) {
            ++places.behind;
        } else {
            // Screen coordinates of the centre, -1 to 1 across the frame.
            const double across = -d.y / (d.x * values.fov_scale * values.aspect_ratio);
            const double up = d.z / (d.x * values.fov_scale);
            if (across < -1.0)
                ++places.left;
            else if (across > 1.0)
                ++places.right;
            else if (up > 1.0)
                ++places.above;
            else if (up < -1.0)
                ++places.below;
        }
    }
    return places;
}

void warn_no_sphere_in_view(const SceneCheck& check, const SceneProbe& probe,
                            std::vector<SceneWarning>& out) {
    // One ray that met a sphere is enough to end the check.
    if (check.spheres == 0 || probe.count(ProbeSeen::kSphere) > 0) return;
    const SpherePlaces places = place_spheres(check);
    // Spheres all behind are the checker's own warning; spheres in the frame that no ray
    // met are too small for the probe, not a mistake.
    const std::size_t outside = places.left + places.right + places.above + places.below +
                                places.hidden + places.behind;
    // The sum falls short of the number of spheres as soon as one centre is in the frame, and then
    // no warning is given.
    if (outside < check.spheres || places.behind == check.spheres) return;
    std::string where;
    const auto part = [&](std::size_t count, std::string_view text) {
        if (count == 0) return;
        if (!where.empty()) where += ", ";
        where += cat(count, " ", text);
    };
    // The name is empty only when no sphere is hidden, and then neither the part below nor the fix
    // uses it.
    const std::string plane_name =
        places.hiding_plane == kNoProbeObject ? "" : object_name(check, places.hiding_plane);
    part(places.hidden, cat("hidden under ", plane_name));
    part(places.behind, "behind the camera");
    part(places.left, "to the left of the view");
    part(places.right, "to the right of the view");
    part(places.above, "above the view");
    part(places.below, "below the view");
    const Vec3 at = check.scene.camera.position;
    std::string fix;
    // One remedy is given even when the spheres are in several places: the plane first, then
    // sideways, then height.
    if (places.hidden > 0) {
        fix = cat("move them to the camera's side of ", plane_name);
    } else if (places.left + places.right > 0) {
        fix = cat("move them toward y = ", show_number(at.y), " or widen `fieldOfView`");
    } else {
        // Some sphere is above or below the view here: nothing is hidden or sideways, and the case
        // of all behind has already returned.
        fix = cat("move them toward z = ", show_number(at.z),
                  " (the camera's height) or the camera toward them");
    }
    out.push_back(
        warning_at(check.camera_place,
                   cat("no sphere is in view: of ", check.spheres,
                       check.spheres == 1 ? " sphere, " : " spheres, ", where, "; ", fix)));
}

void warn_brightness(const SceneCheck& check, const SceneProbe& probe,
                     std::vector<SceneWarning>& out) {
    std::size_t white = 0;
    std::size_t black = 0;
    for (const ProbeRay& ray : probe.rays) {
        const int r = channel_to_byte(ray.colour.x);
        const int g = channel_to_byte(ray.colour.y);
        const int b = channel_to_byte(ray.colour.z);
        if (r == kWhiteLevel && g == kWhiteLevel && b == kWhiteLevel) ++white;
        if (std::max({r, g, b}) < kNearlyBlackLevel) ++black;
    }
    const double share_limit = kMostOfPicture * static_cast<double>(probe.rays.size());
    const auto percent = [&](std::size_t n) {
        return std::to_string(100 * n / probe.rays.size()) + " %";
    };
    const Scene& scene = check.scene;
    if (static_cast<double>(white) > share_limit) {
        std::string cause;
        for (std::size_t l = 0; l < scene.lights.size() && cause.empty(); ++l) {
            const Vec3 c = scene.lights[l].color;
            if (std::max({c.x, c.y, c.z}) > 1.0 && l < check.light_places.size()) {
                cause = cat("; the light of line ", check.light_places[l].first,
                            " has a colour above 255, which the reader does not clamp");
            }
        }
        for (std::size_t i = 0; i < scene.object_count() && cause.empty(); ++i) {
            const Vec3 c = material_of(scene, i).color;
            if (std::max({c.x, c.y, c.z}) > 1.0) {
                cause = cat("; ", object_name(check, static_cast<std::uint32_t>(i)),
                            " has a colour above 255, which the reader does not clamp");
            }
        }
        if (cause.empty()) cause = "; lower the lights' `intensity`";
        out.push_back(warning_at(check.camera_place,
                                 cat("most of the picture (", percent(white),
                                     " of the probed pixels) is saturated white", cause)));
    }
    if (static_cast<double>(black) > share_limit) {
        std::string cause;
        for (std::size_t i = 0; i < scene.object_count() && cause.empty(); ++i) {
            const Vec3 c = material_of(scene, i).color;
            const double brightest = std::max({c.x, c.y, c.z});
            if (brightest > 0.0 && brightest <= 1.0 / 255.0) {
                cause = cat("; ", object_name(check, static_cast<std::uint32_t>(i)),
                            " has its colour on the 0 to 1 scale, but colours go from 0 to "
                            "255");
            }
        }
        out.push_back(warning_at(check.camera_place,
                                 cat("most of the picture (", percent(black),
                                     " of the probed pixels) is nearly black", cause)));
    }
}

}  // namespace

std::vector<SceneWarning> picture_warnings(const SceneCheck& check, const SceneProbe& probe) {
    std::vector<SceneWarning> out;
    if (probe.rays.empty()) return out;
    // From inside a sphere the picture is its unlit inside; the checker says so.
    for (std::size_t i = 0; i < check.spheres; ++i) {
        if (inside_sphere(check.scene.spheres[i], check.scene.camera.position)) return out;
    }
    warn_dark_lights(check, probe, out);
    warn_no_sphere_in_view(check, probe, out);
    warn_brightness(check, probe, out);
    return out;
}

}  // namespace tavelorn
