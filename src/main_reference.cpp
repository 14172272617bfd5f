#include <unistd.h>

#include "app/program_entry.h"

// The reference renderer: the same program with every ray tested against every object in
// list order. Tests and benchmarks compare the product's images with its images.
int main(int argc, char** argv) {
    tavelorn::RenderHooks hooks;
    hooks.tracer = tavelorn::Tracer::kListScan;
    const int status = tavelorn::program_main(argc, argv, hooks);
    // Render workers may still be running; nothing is buffered, so end at once.
    ::_exit(status);
}
