/*
 * Asks the processor at run time for AVX2; other targets answer false.
 */
#include "trace/lanes/lane_support.h"

namespace tavelorn {

#if defined(__x86_64__) || defined(__i386__)
bool four_lane_supported() { return __builtin_cpu_supports("avx2"); }
#else
bool four_lane_supported() { return false; }
#endif

}  // namespace tavelorn
