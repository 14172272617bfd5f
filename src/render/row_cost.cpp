#include "render/row_cost.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "trace/picture/camera.h"
#include "trace/picture/shading.h"

namespace tavelorn {
namespace {

// Each cell is traced this many times and costs its least time, the one that no other
// program's turn on the processor lengthened.
constexpr int kTimings = 5;
// See probe_pixel_costs.
constexpr double kPixelWork = 1.0;

double seconds_to_trace(const AcceleratedScene& scene, const Ray& ray) {
    double least = std::numeric_limits<double>::infinity();
    for (int i = 0; i < kTimings; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const Vec3 colour = trace_with(scene, ray, 0);
        const auto end = std::chrono::steady_clock::now();
        // Keeps the trace from being optimised away.
        if (std::isnan(colour.x)) least = std::min(least, 0.0);
        least = std::min(least, std::chrono::duration<double>(end - start).count());
    }
    return least;
}

// The cell of a grid with `cells` cells along a frame `pixels` long that holds pixel p.
std::uint64_t cell_of(std::uint64_t p, std::uint64_t pixels, std::uint64_t cells) {
    return std::min(cells - 1, p * cells / std::max<std::uint64_t>(pixels, 1));
}

}  // namespace

PixelCostGrid probe_pixel_costs(const AcceleratedScene& scene, ProbeGrid grid) {
    const Camera& camera = scene.scene().camera;
    const CameraValues values = make_camera_values(camera);
    PixelCostGrid costs{grid, camera.width, camera.height, {}};
    costs.cells.reserve(grid.columns * grid.rows);
    for (std::uint64_t row = 0; row < grid.rows; ++row) {
        // The pixel at the middle of each grid cell, as the scene probe takes it.
        const std::uint64_t y = (2 * row + 1) * camera.height / (2 * grid.rows);
        for (std::uint64_t column = 0; column < grid.columns; ++column) {
            const std::uint64_t x = (2 * column + 1) * camera.width / (2 * grid.columns);
            costs.cells.push_back(seconds_to_trace(scene, primary_ray(camera, values, x, y)));
        }
    }
    // Every pixel also costs its share of the render's own work (its bytes encoded,
    // stored and passed on): about what the cheapest probed pixel, often a ray into the
    // sky, takes to trace. Without it, the sky rows of examples/showcase.cfg were priced at
    // under half their time.
    const double least = costs.cells.empty() ? 0.0 : std::ranges::min(costs.cells);
    for (double& cell : costs.cells) cell += kPixelWork * least;
    return costs;
}

std::vector<double> PixelCostGrid::row_costs(std::uint64_t x_begin, std::uint64_t x_end,
                                             std::uint64_t y_begin, std::uint64_t y_end) const {
    // How many of the window's pixels in a row fall in each grid column.
    std::vector<double> pixels_in_column(grid.columns, 0.0);
    for (std::uint64_t x = x_begin; x < x_end; ++x) {
        pixels_in_column[cell_of(x, width, grid.columns)] += 1.0;
    }
    std::vector<double> rows;
    rows.reserve(y_end > y_begin ? y_end - y_begin : 0);
    for (std::uint64_t y = y_begin; y < y_end; ++y) {
        const std::uint64_t row = cell_of(y, height, grid.rows);
        double cost = 0.0;
        for (std::uint64_t column = 0; column < grid.columns; ++column) {
            cost += pixels_in_column[column] * cells[row * grid.columns + column];
        }
        rows.push_back(cost);
    }
    return rows;
}

}  // namespace tavelorn
