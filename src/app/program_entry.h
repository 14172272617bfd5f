#pragma once

#include "render/render_hooks.h"

namespace tavelorn {

// The whole program for one process: checks the arguments are UTF-8, runs, prints the
// final line and returns the exit status. The caller ends the process with it.
int program_main(int argc, char** argv, const RenderHooks& hooks);

}  // namespace tavelorn
