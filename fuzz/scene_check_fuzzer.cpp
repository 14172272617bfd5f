// Bytes -> scene check, from memory, whole and in pieces. Findings are crashes, sanitizer
// reports and broken agreements: the checker's scene differing from the reader's, a check
// fed in pieces telling something else than the check of the whole text, warnings placed
// outside the text or out of order, and facts that do not match the scene. The look at the
// picture runs on a small probe grid: its warnings too must stand inside the text and name
// objects and lights of the scene. A slow input (anything worse than linear) shows as a
// timeout.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_check.h"
#include "oracle/scene_from_text.h"
#include "render/scene_probe.h"
#include "scene/checker/scene_check.h"
#include "scene_invariants.h"
#include "tiles/commands/picture_warnings.h"

namespace {

using tavelorn::fuzz::check;

// A fixed memory, so that a finding replays alike on every machine.
constexpr tavelorn::CheckLimits kLimits{std::uint64_t{1} << 32};

// Field by field; a used value of NaN equals NaN.
bool same_warnings(const tavelorn::SceneCheck& a, const tavelorn::SceneCheck& b) {
    if (a.warnings.size() != b.warnings.size()) return false;
    for (std::size_t i = 0; i < a.warnings.size(); ++i) {
        const tavelorn::SceneWarning& x = a.warnings[i];
        const tavelorn::SceneWarning& y = b.warnings[i];
        const bool same_used =
            x.used_value.has_value() == y.used_value.has_value() &&
            (!x.used_value || std::bit_cast<std::uint64_t>(*x.used_value) ==
                                  std::bit_cast<std::uint64_t>(*y.used_value));
        if (x.line != y.line || x.column != y.column || x.message != y.message || !same_used ||
            x.count != y.count || x.lines != y.lines || x.more_lines != y.more_lines) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const tavelorn::SceneCheck whole = tavelorn::check_scene_text(text, kLimits);
    const tavelorn::Scene read = tavelorn::scene_from_text(text);
    check(tavelorn::fuzz::same_scene(whole.scene, read),
          "the checker builds the reader's scene");

    check(whole.spheres == whole.scene.spheres.size(), "the sphere count is the scene's");
    check(whole.planes == whole.scene.planes.size(), "the plane count is the scene's");
    check(!whole.default_light || whole.scene.lights.size() == 1,
          "the default light stands alone");

    std::size_t lines = 1;
    for (const char c : text) lines += c == '\n' ? 1 : 0;
    for (std::size_t i = 0; i < whole.warnings.size(); ++i) {
        const tavelorn::SceneWarning& w = whole.warnings[i];
        check(w.line >= 1 && w.line <= lines, "a warning stands on a line of the text");
        check(w.column >= 1 && w.column <= size + 1, "a warning stands within its line");
        check(!w.message.empty(), "a warning says something");
        check(w.count >= 1 && !w.lines.empty(), "a warning counts its places");
        if (i > 0) {
            const tavelorn::SceneWarning& before = whole.warnings[i - 1];
            check(before.line < w.line || (before.line == w.line && before.column <= w.column),
                  "warnings come in text order");
        }
    }
    check(!text.empty() || whole.warnings.size() == 1, "an empty text draws one warning");
    check(whole.object_places.size() == whole.scene.object_count(),
          "every object has its place");
    check(whole.light_places.size() == (whole.default_light ? 0 : whole.scene.lights.size()),
          "every light from the file has its place");

    // Small scenes only: the probe traces every object for every ray it casts.
    constexpr std::size_t kMostProbedObjects = 64;
    if (whole.scene.object_count() <= kMostProbedObjects) {
        const tavelorn::AcceleratedScene accelerated(whole.scene);
        const tavelorn::SceneProbe probe =
            tavelorn::probe_scene(accelerated, tavelorn::ProbeGrid{8, 5});
        check(probe.rays.size() == 40, "the probe casts its grid of rays");
        std::size_t seen = 0;
        for (const auto kind : {tavelorn::ProbeSeen::kSky, tavelorn::ProbeSeen::kSphere,
                                tavelorn::ProbeSeen::kPlane}) {
            seen += probe.count(kind);
        }
        check(seen == probe.rays.size(), "each probe ray sees sky, a sphere or a plane");
        for (const tavelorn::ProbeRay& ray : probe.rays) {
            check(ray.seen != tavelorn::ProbeSeen::kPlane ||
                      (ray.object >= whole.spheres && ray.object < whole.scene.object_count()),
                  "a plane hit names a plane");
        }
        for (const tavelorn::SceneWarning& w : tavelorn::picture_warnings(whole, probe)) {
            check(w.line >= 1 && w.line <= lines, "a picture warning stands on a line");
            check(!w.message.empty(), "a picture warning says something");
        }
    }

    // Cut points taken from the input itself, so that mutations move them.
    std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    const std::size_t step = size == 0 ? 1 : 1 + data[size - 1] % 5;
    tavelorn::SceneCheckStream stream(kLimits);
    std::size_t from = 0;
    for (; cut < size; cut += step) {
        stream.feed(text.substr(from, cut - from));
        from = cut;
    }
    stream.feed(text.substr(from));
    const tavelorn::SceneCheck pieces = stream.finish();
    check(tavelorn::fuzz::same_scene(pieces.scene, read),
          "the checker fed in pieces builds the reader's scene");
    check(same_warnings(pieces, whole), "the checker fed in pieces warns alike");
    return 0;
}
