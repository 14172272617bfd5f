#pragma once

#include <expected>
#include <span>
#include <string>

#include "base/failure.h"
#include "render/render_hooks.h"

namespace tavelorn {

// One run: parse the arguments, load the scene, render, write the image and print the
// summary line. A failure comes back as a value for the program entry to print.
std::expected<void, Failure> run(std::span<const std::string> arguments,
                                 const RenderHooks& hooks = {});

}  // namespace tavelorn
