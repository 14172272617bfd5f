#pragma once

namespace tavelorn {

// Whether this processor runs the four-lane (AVX2) code: the tracer's one decision on
// lane width, taken by the traversal, the plane tests and the row kernels alike.
//
// The definition sits alone in lane_support.cpp, so that a test program can link its own
// in place of it and render with the narrowest lanes on any processor.
bool four_lane_supported();

}  // namespace tavelorn
