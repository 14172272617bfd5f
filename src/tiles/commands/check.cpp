#include "tiles/commands/check.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <variant>

#include "base/files.h"
#include "base/piece_reader.h"
#include "base/utf8.h"
#include "render/scene_probe.h"
#include "scene/reader/utf8_message.h"
#include "tiles/commands/picture_warnings.h"

namespace tavelorn {

namespace {

// The shortest text that reads back as the value ("nan" and "inf" included).
std::string number(double value) {
    // The shortest form of a double takes at most 24 characters, so 64 leave room and the error
    // code needs no test.
    std::array<char, 64> buffer{};
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
    return std::string(buffer.data(), end);
}

// A computed value as a person writes it: 15 significant digits hide the rounding of the
// sums it comes from, so 3.4499999999999997 shows as 3.45.
std::string written_number(double value) {
    constexpr int kWrittenDigits = 15;
    std::array<char, 64> buffer{};
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                   std::chars_format::general, kWrittenDigits)
                         .ptr;
    return std::string(buffer.data(), end);
}

// Takes the number format as a function, so positions copied from the scene show their shortest
// exact form while computed bounds can use written_number.
std::string point(Vec3 v, std::string (*show)(double) = number) {
    std::string text = "(";
    text += show(v.x);
    text += ", ";
    text += show(v.y);
    text += ", ";
    text += show(v.z);
    text += ")";
    return text;
}

std::string counted(std::size_t count, std::string_view noun) {
    // Gives "1 sphere", but "0 spheres" and "2 spheres".
    return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

// The box around every sphere; planes are unbounded and have no part in it.
std::string sphere_bounds(const Scene& scene) {
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    Vec3 low{kInfinity, kInfinity, kInfinity};
    Vec3 high{-kInfinity, -kInfinity, -kInfinity};
    bool any = false;
    for (const Sphere& sphere : scene.spheres) {
        any = true;
        const Vec3 c = sphere.center;
        const double r = sphere.radius;
        low = {std::min(low.x, c.x - r), std::min(low.y, c.y - r), std::min(low.z, c.z - r)};
        high = {std::max(high.x, c.x + r), std::max(high.y, c.y + r),
                std::max(high.z, c.z + r)};
    }
    if (!any) return "no spheres (planes are unbounded)";
    std::string text = "spheres within ";
    text += point(low, written_number);
    text += " to ";
    text += point(high, written_number);
    return text;
}

// Standard input streamed through the checker as a file is, piece by piece. It cannot be
// read a second time to find the first invalid byte, so the locator follows the stream
// from the start until it has found it.
std::expected<SceneCheck, std::string> check_standard_input() {
    PieceBuffer buffer;
    Utf8Validator validator;
    Utf8Locator locator;
    SceneCheckStream stream(machine_check_limits(), file_size_hint(STDIN_FILENO));
    const auto read = buffer.read_all(STDIN_FILENO, [&](std::string_view piece) {
        validator.feed(piece);
        if (!locator.first_invalid()) locator.feed(piece);
        // After the first invalid byte only the reading goes on, as for a file.
        if (validator.valid_so_far()) stream.feed(piece);
        return true;
    });
    // A failed read is reported ahead of any encoding fault, as the text may have been cut short
    // by it.
    if (!read) return std::unexpected(read.error());
    // This also catches a text that ends inside a multi-byte character. If the locator holds no
    // position, the message goes without one.
    if (!validator.valid_at_end()) {
        return std::unexpected(invalid_utf8_text(locator.first_invalid()));
    }
    return stream.finish();
}

// Where the lights are: each of the first few.
std::string light_positions(const Scene& scene) {
    constexpr std::size_t kListedLights = 3;
    // The word "three" repeats kListedLights, so the two must change together.
    std::string text = scene.lights.size() > kListedLights ? ", the first three at " : " at ";
    for (std::size_t l = 0; l < scene.lights.size() && l < kListedLights; ++l) {
        if (l > 0) text += ", ";
        text += point(scene.lights[l].position);
    }
    return text;
}

std::string percent(std::size_t part, std::size_t whole) {
    // Adding half of whole rounds to the nearest percent: 2 of 3 gives (200 + 1) / 3 = 67. Shares
    // are rounded one by one, so three thirds show as 33 % each and sum to 99. whole must not be
    // zero.
    return std::to_string((100 * part + whole / 2) / whole) + " %";
}

std::string format_picture(const PictureLook& look) {
    // Without a probe, skipped holds the reason and takes the place of the shares.
    if (!look.probe) return "picture: " + look.skipped + "\n";
    const SceneProbe& probe = *look.probe;
    const std::size_t all = probe.rays.size();
    const std::size_t spheres = probe.count(ProbeSeen::kSphere);
    const std::size_t planes = probe.count(ProbeSeen::kPlane);
    return "picture: " + percent(spheres, all) + " spheres, " + percent(planes, all) +
           " planes, " + percent(probe.count(ProbeSeen::kSky), all) + " sky (" +
           std::to_string(probe.grid.columns) + " x " + std::to_string(probe.grid.rows) +
           " probe rays)\n";
}

}  // namespace

PictureLook look_at_picture(SceneCheck& check, const CheckLimits& limits) {
    PictureLook look;
    const std::uint64_t objects = check.scene.object_count();
    const std::uint64_t needed = objects * kProbeBytesPerObject;
    if (limits.memory_bytes > 0 && needed > limits.memory_bytes / 2) {
        look.skipped = "not probed: tracing needs about " + std::to_string(needed) +
                       " bytes for the scene's " + counted(objects, "object") +
                       ", too much beside this machine's memory (" +
                       std::to_string(limits.memory_bytes) + " bytes)";
        return look;
    }
    const std::size_t threads = std::max(1U, std::thread::hardware_concurrency());
    // Two lanes: the binary hierarchy alone, as the few probe rays need no collapsed one.
    const AcceleratedScene scene(check.scene, LaneWidth::kTwo, threads);
    look.probe = probe_scene(scene, probe_grid(check.scene.camera));
    std::vector<SceneWarning> more = picture_warnings(check, *look.probe);
    check.warnings.insert(check.warnings.end(), std::make_move_iterator(more.begin()),
                          std::make_move_iterator(more.end()));
    std::ranges::stable_sort(check.warnings, [](const SceneWarning& a, const SceneWarning& b) {
        return std::pair(a.line, a.column) < std::pair(b.line, b.column);
    });
    return look;
}

std::string format_scene_facts(const SceneCheck& check, const PictureLook& look) {
    return format_scene_facts(check) + format_picture(look);
}

std::string format_scene_facts(const SceneCheck& check) {
    const Scene& scene = check.scene;
    const Camera& camera = scene.camera;
    std::string lights = counted(scene.lights.size(), "point light") + light_positions(scene);
    // A default light replaces the whole text built above, because its position and intensity do
    // not stand in the scene file and need to be told.
    if (check.default_light) {
        const PointLight& light = scene.lights.front();
        lights = "the default light at " + point(light.position) + ", intensity " +
                 number(light.intensity);
    }
    return "image:   " + std::to_string(camera.width) + " x " + std::to_string(camera.height) +
           " pixels\n" + "camera:  at " + point(camera.position) +
           ", looking along +x, vertical field of view " + number(camera.field_of_view) +
           " degrees\n" + "objects: " + counted(check.spheres, "sphere") + ", " +
           counted(check.planes, "plane") + "\n" + "lights:  " + lights + "\n" +
           "bounds:  " + sphere_bounds(scene) + "\n";
}

std::string format_scene_warnings(const std::string& path, const SceneCheck& check) {
    std::string text;
    for (const SceneWarning& warning : check.warnings) {
        text += path + ":" + std::to_string(warning.line) + ":" +
                std::to_string(warning.column) + ": warning: " + warning.message + "\n";
    }
    return text;
}

CheckOutcome check_command(const CheckOptions& options) {
    // The comparison is with the exact argument, so "./-" goes the way of a file.
    const bool from_input = options.scene_path == kStandardInputArgument;
    const std::string name = from_input ? std::string(kStandardInputName) : options.scene_path;
    auto check = from_input ? check_standard_input() : check_scene_file(options.scene_path);
    if (!check) return {CheckStatus::kUnreadable, {}, name + ": " + check.error()};
    // Must run before the formatting and the test for an empty list below, since it adds the
    // picture's warnings to check. A scene that read without a warning can still end as kWarnings
    // because of what its picture shows.
    const PictureLook look = look_at_picture(*check, machine_check_limits());
    std::string output = format_scene_facts(*check, look) + format_scene_warnings(name, *check);
    if (check->warnings.empty()) {
        output += "no warnings: the reader used every field as written\n";
        return {CheckStatus::kClean, std::move(output), {}};
    }
    output += counted(check->warnings.size(), "warning") + "\n";
    return {CheckStatus::kWarnings, std::move(output), {}};
}

std::string scene_warning_lines(const std::string& path) {
    auto check = check_scene_file(path);
    if (!check) return {};
    // The look itself is dropped; the call is made for the warnings it adds to check.
    look_at_picture(*check, machine_check_limits());
    return format_scene_warnings(path, *check);
}

}  // namespace tavelorn
