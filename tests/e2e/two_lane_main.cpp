// The program exactly as src/main.cpp runs it, on the narrowest lanes whatever the
// processor: this definition takes the place of the library's processor check, so the
// traversal, the plane tests and the row kernels all run two lanes wide. For the tests
// that a farm of mixed processors renders the same bytes.
#include <unistd.h>

#include "app/program_entry.h"
#include "trace/lanes/lane_support.h"

namespace tavelorn {

bool four_lane_supported() { return false; }

}  // namespace tavelorn

int main(int argc, char** argv) {
    const int status = tavelorn::program_main(argc, argv, tavelorn::RenderHooks{});
    ::_exit(status);
}
