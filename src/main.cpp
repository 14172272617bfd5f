#include <unistd.h>

#include "app/program_entry.h"

int main(int argc, char** argv) {
    const int status = tavelorn::program_main(argc, argv, tavelorn::RenderHooks{});
    // Render workers may still be running; nothing is buffered, so end at once
    // instead of running exit handlers underneath them.
    ::_exit(status);
}
