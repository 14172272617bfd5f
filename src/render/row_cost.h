#pragma once

#include <cstdint>
#include <vector>

#include "render/scene_probe.h"
#include "trace/accelerated_scene.h"

namespace tavelorn {

// What the pixels of a frame are expected to cost, from a coarse grid over the frame: each
// grid cell costs the seconds per pixel that a short run of pixels at its middle takes to
// render by the workers' own row functions (camera, shadow and reflected rays, shading and
// bytes), which also holds what a count of rays leaves out: how far each query walks the
// hierarchy. The ratios between cells are what the time left uses; the time a unit of
// cost takes is measured while rendering.
struct PixelCostGrid {
    ProbeGrid grid;
    std::uint64_t width = 0;  // the frame the grid covers
    std::uint64_t height = 0;
    std::vector<double> cells;  // row by row, top row first

    // The expected cost of image rows [y_begin, y_end) between columns [x_begin, x_end),
    // one entry per row: each pixel costs the cell it lies in.
    std::vector<double> row_costs(std::uint64_t x_begin, std::uint64_t x_end,
                                  std::uint64_t y_begin, std::uint64_t y_end) const;
};

PixelCostGrid probe_pixel_costs(const AcceleratedScene& scene, ProbeGrid grid);

}  // namespace tavelorn
