#include "render/row_cost.h"

#include <algorithm>
#include <optional>
#include <span>
#include <utility>

#include "trace/camera.h"
#include "trace/shading.h"

namespace tavelorn {
namespace {

// Every query of a pixel counts one: a ray that meets nothing costs little more than
// walking the hierarchy, a hit adds its shading as much again.
constexpr double kQueryCost = 1.0;
constexpr double kShadingCost = 1.0;

// The scene's hit queries, counted.
class CountingFinder {
  public:
    explicit CountingFinder(const AcceleratedScene& scene) : scene_(scene) {}

    std::optional<HitRecord> nearest_hit(const Ray& ray) const {
        auto hit = scene_.nearest_hit(ray);
        cost_ += kQueryCost;
        if (hit) cost_ += kShadingCost;
        return hit;
    }
    bool hit_nearer_than(const Ray& ray, double limit, std::size_t /*light*/) const {
        cost_ += kQueryCost;
        return scene_.hit_nearer_than(ray, limit);
    }
    std::span<const PointLight> shading_lights() const { return scene_.scene().lights; }

    double take_cost() const { return std::exchange(cost_, 0.0); }

  private:
    const AcceleratedScene& scene_;
    mutable double cost_ = 0.0;
};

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
    const CountingFinder finder(scene);
    for (std::uint64_t row = 0; row < grid.rows; ++row) {
        // The pixel at the middle of each grid cell, as the scene probe takes it.
        const std::uint64_t y = (2 * row + 1) * camera.height / (2 * grid.rows);
        for (std::uint64_t column = 0; column < grid.columns; ++column) {
            const std::uint64_t x = (2 * column + 1) * camera.width / (2 * grid.columns);
            trace_with(finder, primary_ray(camera, values, x, y), 0);
            costs.cells.push_back(finder.take_cost());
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
