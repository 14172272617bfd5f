#include <unistd.h>

#include "scene/checker/scene_check.h"

namespace tavelorn {

CheckLimits machine_check_limits() {
    // The physical memory; 0 (no limit) when the system cannot tell.
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return {};
    return {static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size)};
}

}  // namespace tavelorn
