#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "scene/scene.h"

namespace tavelorn {

// Every tile's renderer reads the scene and builds its hierarchy before it renders its
// own part, so with a big scene and a cheap picture the tiles spend their time setting up.
// Both in seconds of processor time.
struct SetUpCosts {
    double set_up_seconds = 0.0;  // reading the scene and building the hierarchy, once
    double render_seconds = 0.0;  // rendering the whole image
};

// The set-up repeated over the tiles is worth a word only from this much processor time:
// the small scenes of everyday tiling never come near it.
inline constexpr double kWastedSetUpWorthWarning = 1.0;

// Empty unless the tiles would spend most of their time setting up and the repeated
// set-up adds up to kWastedSetUpWorthWarning; else the warning's text, suggesting the
// most tiles that keep the set-up under half of each tile's time.
std::string set_up_warning(const SetUpCosts& costs, std::uint64_t tiles);

// Builds the hierarchy as the renderer does, timing it, and prices the image with a
// coarse probe of its pixels (row_cost.h). nullopt when the hierarchy would not fit beside
// the rest in this machine's memory: it is then not built.
std::optional<SetUpCosts> measure_set_up_costs(const Scene& scene, double read_seconds);

// The warning as plan prints it, "PATH: warning: ...", with its line feed; empty when
// there is none. read_seconds is what checking the scene at path took; when the warning
// seems due, the scene is read again as the renderer reads it, and that time counts.
std::string set_up_warning_lines(const std::string& path, const Scene& scene,
                                 double read_seconds, std::uint64_t tiles);

// Processor time of this process so far, every thread included.
double process_seconds();

}  // namespace tavelorn
