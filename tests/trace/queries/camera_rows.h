#pragma once

// Rows of camera rays for the batch tests, and their check against the list scan.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "support/same_bits.h"
#include "trace/picture/reference_trace.h"
#include "trace/random_scenes.h"

namespace tavelorn::testing {

// count directions a small random step apart, as a row of pixels gives them.
inline std::vector<Vec3> row_directions(Rng& rng, std::size_t count) {
    std::vector<Vec3> directions(count);
    const Vec3 first = rng.direction();
    const Vec3 step = scale(rng.in_box(1.0), 2e-3);
    for (std::size_t i = 0; i < count; ++i) {
        directions[i] = normalize(add(first, scale(step, static_cast<double>(i))));
    }
    return directions;
}

// Each ray's three channels against the list scan's trace from the scene's camera.
inline void expect_list_scan_colours(const Scene& scene, const std::vector<Vec3>& directions,
                                     const std::vector<double>& channels,
                                     const std::string& what) {
    for (std::size_t i = 0; i < directions.size(); ++i) {
        const Vec3 want = trace(scene, Ray{scene.camera.position, directions[i]}, 0);
        const Vec3 got{channels[3 * i], channels[3 * i + 1], channels[3 * i + 2]};
        EXPECT_TRUE(same_bits(got, want))
            << what << " ray " << i << " of " << directions.size();
    }
}

}  // namespace tavelorn::testing
