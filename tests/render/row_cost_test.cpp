#include "render/row_cost.h"

#include <gtest/gtest.h>

#include <numeric>

#include "oracle/scene_from_text.h"

namespace tavelorn {
namespace {

TEST(PixelCostGrid, EachPixelCostsItsCell) {
    // 2 x 2 cells over a 4 x 2 frame: each cell is 2 x 1 pixels.
    const PixelCostGrid costs{{2, 2}, 4, 2, {1.0, 2.0, 3.0, 4.0}};
    struct Case {
        std::uint64_t x_begin, x_end, y_begin, y_end;
        std::vector<double> rows;
    };
    const Case cases[] = {
        {0, 4, 0, 2, {6.0, 14.0}},  // the frame
        {1, 3, 0, 2, {3.0, 7.0}},   // one column of each cell
        {3, 4, 1, 2, {4.0}},        // one pixel
        {2, 2, 0, 2, {0.0, 0.0}},   // no columns
        {0, 4, 1, 1, {}},           // no rows
    };
    for (const Case& c : cases) {
        EXPECT_EQ(costs.row_costs(c.x_begin, c.x_end, c.y_begin, c.y_end), c.rows)
            << c.x_begin << ".." << c.x_end << " x " << c.y_begin << ".." << c.y_end;
    }
}

TEST(PixelCostGrid, RowsOfSkyCostLessThanRowsOfMirrors) {
    // The camera looks level: sky above, a mirror floor and mirror spheres below, lit by
    // three lights.
    const Scene scene = scene_from_text(
        "camera = { width = 64 height = 36 fieldOfView = 60 x = 0 y = 0 z = 1 }\n"
        "plane = { z = 0 normal_z = 1 reflectivity = 0.8 }\n"
        "sphere = { x = 5 y = 1 z = 0.5 radius = 0.5 reflectivity = 0.9 }\n"
        "sphere = { x = 5 y = -1 z = 0.5 radius = 0.5 reflectivity = 0.9 }\n"
        "point = { x = 0 y = 3 z = 5 }\npoint = { x = 0 y = -3 z = 5 }\n"
        "point = { x = 3 y = 0 z = 4 }\n");
    const AcceleratedScene accelerated(scene);
    const PixelCostGrid costs = probe_pixel_costs(accelerated, probe_grid(scene.camera));
    ASSERT_EQ(costs.cells.size(), 64u * 36u);
    const std::vector<double> rows = costs.row_costs(0, 64, 0, 36);
    const double top = std::accumulate(rows.begin(), rows.begin() + 12, 0.0);
    const double bottom = std::accumulate(rows.end() - 12, rows.end(), 0.0);
    // Each pixel below casts a camera ray, three shadow rays and reflections with theirs:
    // many times a ray into the sky, whatever else the machine is doing.
    EXPECT_GT(bottom, 2.0 * top);
    for (const double cell : costs.cells) EXPECT_GT(cell, 0.0);
}

}  // namespace
}  // namespace tavelorn
