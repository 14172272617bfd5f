#include "render/row_cost.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "render/row_pixels.h"
#include "trace/picture/camera.h"

namespace tavelorn {
namespace {

// Each cell is timed on a run of this many pixels of a row around its middle pixel (fewer
// in a narrower frame), made by the workers' own row functions, so that a pixel costs what
// it costs in the render: one ray traced alone priced a ray into the sky, which a batch
// traces four to an instruction, at twice its share. Shorter runs overprice cheap pixels
// by the batch's own set-up (16 pixels: the sky by a fifth); the render's batches of 64
// would double the probe's time for a few per cent.
constexpr std::uint64_t kRunPixels = 32;
// Each run is timed this many times and costs its least time, the one that no other
// program's turn on the processor lengthened.
constexpr int kTimings = 2;

using Clock = std::chrono::steady_clock;

// The least time between two readings of the clock, taken off every timing: it is most
// of the time of a short run of sky pixels.
double clock_overhead() {
    double least = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 64; ++i) {
        const auto start = Clock::now();
        const auto end = Clock::now();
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
    const ShadowMemo memo(scene);
    const auto render_run = [&](std::uint64_t y, std::uint64_t x_begin, std::uint64_t x_end,
                                std::uint8_t* out) {
        // The path the render workers take for this scene.
        if (scene.uses_list_scan()) {
            render_pixels_one_by_one(camera, values, scene, y, x_begin, x_end, out);
        } else {
            render_pixels_in_batches(camera, values, memo, y, x_begin, x_end, out);
        }
    };
    const double overhead = clock_overhead();
    std::uint8_t bytes[3 * kRunPixels];
    PixelCostGrid costs{grid, camera.width, camera.height, {}};
    costs.cells.reserve(grid.columns * grid.rows);
    for (std::uint64_t row = 0; row < grid.rows; ++row) {
        // The pixel row at the middle of each grid cell, as the scene probe takes it.
        const std::uint64_t y = (2 * row + 1) * camera.height / (2 * grid.rows);
        for (std::uint64_t column = 0; column < grid.columns; ++column) {
            const std::uint64_t middle = (2 * column + 1) * camera.width / (2 * grid.columns);
            const std::uint64_t pixels = std::min(camera.width, kRunPixels);
            const std::uint64_t x_begin =
                std::min(middle - std::min(middle, pixels / 2), camera.width - pixels);
            double least = std::numeric_limits<double>::infinity();
            for (int i = 0; i < kTimings; ++i) {
                const auto start = Clock::now();
                render_run(y, x_begin, x_begin + pixels, bytes);
                const auto end = Clock::now();
                least = std::min(least, std::chrono::duration<double>(end - start).count());
            }
            // A run faster than the clock can tell still costs something.
            const double seconds = std::max(least - overhead, 1e-3 * least);
            costs.cells.push_back(seconds / static_cast<double>(pixels));
        }
    }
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
