#include "trace/hierarchy/traversal_choice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "trace/random_scenes.h"

namespace tavelorn {
namespace {

using testing::Rng;

std::vector<BvhSphere> huge_overlapping(std::size_t count) {
    Rng rng(7);
    std::vector<BvhSphere> spheres;
    for (std::uint32_t i = 0; i < count; ++i) {
        spheres.push_back(BvhSphere{rng.in_box(100.0), rng.between(1e5, 1e6), i});
    }
    return spheres;
}

// Small spheres a unit apart on a grid: boxes that rays mostly pass by.
std::vector<BvhSphere> grid(int side) {
    std::vector<BvhSphere> spheres;
    std::uint32_t i = 0;
    for (int x = 0; x < side; ++x) {
        for (int y = 0; y < side; ++y) {
            for (int z = 0; z < side; ++z) {
                spheres.push_back(BvhSphere{{double(x), double(y), double(z)}, 0.2, i++});
            }
        }
    }
    return spheres;
}

// Huge spheres around one small cluster: every box holds the cluster.
std::vector<BvhSphere> shells_around_cluster() {
    std::vector<BvhSphere> spheres = grid(4);
    auto i = static_cast<std::uint32_t>(spheres.size());
    for (int k = 0; k < 200; ++k) spheres.push_back(BvhSphere{{1.5, 1.5, 1.5}, 1e4 + k, i++});
    return spheres;
}

struct Case {
    const char* name;
    std::vector<BvhSphere> spheres;
    Vec3 camera;
    bool scan;
};

TEST(TraversalChoice, ScansWhereNearlyEveryBoxIsEntered) {
    const Case cases[] = {
        {"huge_overlapping_camera_inside", huge_overlapping(2000), {0, 0, 0}, true},
        {"huge_overlapping_camera_outside", huge_overlapping(2000), {-3e6, 0, 0}, true},
        {"grid_camera_outside", grid(12), {-20, 5, 5}, false},
        {"grid_camera_inside", grid(12), {5.5, 5.5, 5.5}, false},
        {"grid_camera_far_away", grid(12), {-1e6, 3, 3}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SphereBvh bvh = SphereBvh::build(c.spheres);
        EXPECT_EQ(scan_costs_less(bvh, c.camera), c.scan);
    }
}

TEST(TraversalChoice, NestedShellsAroundTheCameraAreScanned) {
    const SphereBvh bvh = SphereBvh::build(shells_around_cluster());
    // From inside every shell each box holds the camera, and every ray enters every box.
    EXPECT_TRUE(scan_costs_less(bvh, {1.5, 1.5, 1.5}));
}

}  // namespace
}  // namespace tavelorn
