#pragma once

#include <cstdint>
#include <string>

#include "tiles/plan/manifest.h"
#include "tiles/plan/tile_grid.h"

namespace tavelorn::testing {

// A full image whose every byte depends on its position, so a pixel copied to the
// wrong place never goes unnoticed.
inline char pattern_byte(std::uint64_t x, std::uint64_t y, std::uint64_t channel) {
    return static_cast<char>((x * 7 + y * 13 + channel * 101 + x * y) & 0xFF);
}

inline std::string ppm_header(std::uint64_t width, std::uint64_t height) {
    return "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
}

// The window of the patterned image as the renderer would write it.
inline std::string pattern_ppm(const TileWindow& window) {
    std::string image = ppm_header(window.width(), window.height());
    for (std::uint64_t y = window.y_start; y < window.y_end; ++y) {
        for (std::uint64_t x = window.x_start; x < window.x_end; ++x) {
            for (std::uint64_t channel = 0; channel < 3; ++channel) {
                image += pattern_byte(x, y, channel);
            }
        }
    }
    return image;
}

inline std::string full_pattern_ppm(std::uint64_t width, std::uint64_t height) {
    return pattern_ppm(TileWindow{0, width, 0, height});
}

// The renderer's last progress report for the window.
inline std::string finished_progress(const TileWindow& window) {
    const std::uint64_t rows = window.height();
    const std::uint64_t pixels = window.width() * rows;
    return "{\"schema\":\"tavelorn.task-progress.v1\",\"phase\":\"finished\","
           "\"progress_percent\":100.000,\"completed_units\":" +
           std::to_string(rows) + ",\"total_units\":" + std::to_string(rows) +
           ",\"unit\":\"rows\",\"pixels_completed\":" + std::to_string(pixels) +
           ",\"pixels_total\":" + std::to_string(pixels) +
           ",\"throughput_units_per_second\":0.000,\"eta_seconds\":0.000,"
           "\"elapsed_ms\":1,\"threads\":1}";
}

// A manifest of the grid with tile files named as plan names them.
inline Manifest grid_manifest(std::uint64_t width, std::uint64_t height, TileGrid grid) {
    Manifest manifest;
    manifest.version = "0.6.0";
    manifest.plan_id = "0123456789abcdef";
    manifest.scene = "/scenes/test.cfg";
    manifest.scene_size = 3;
    manifest.scene_sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    manifest.renderer = "tavelorn-raytracer";
    manifest.width = width;
    manifest.height = height;
    const auto windows = plan_tile_windows(width, height, grid);
    for (std::uint64_t i = 0; i < windows.size(); ++i) {
        manifest.tiles.push_back(ManifestTile{i, windows[i],
                                              "tile-" + std::to_string(i) + ".ppm",
                                              "tile-" + std::to_string(i) + ".progress.json"});
    }
    return manifest;
}

}  // namespace tavelorn::testing
