#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "tiles/tile_grid.h"

namespace tavelorn {

enum class PlanFormat { kCommands, kManifest };

struct PlanOptions {
    std::string scene_path;
    TileGrid grid;
    std::string output_dir;
    PlanFormat format = PlanFormat::kCommands;
    std::string renderer;                  // the program the commands start
    std::optional<std::uint64_t> threads;  // passed on as --threads when given

    friend bool operator==(const PlanOptions&, const PlanOptions&) = default;
};

// The renderer command line for one tile, every path shell-quoted, without line feed.
std::string format_tile_command(const std::string& renderer, const std::string& scene_path,
                                const TileWindow& window, const std::string& output_path,
                                const std::string& progress_path,
                                std::optional<std::uint64_t> threads);

// Reads the scene's camera size, splits it into the grid and writes
// output_dir/manifest.json. The manifest names each tile's files relative to its own
// directory (tile-N.ppm, tile-N.progress.json), so the directory can be moved as a
// whole; the commands use absolute paths and run from any working directory. Returns
// what goes to standard output: one command per line, or the manifest itself.
std::expected<std::string, std::string> plan_tiles(const PlanOptions& options);

}  // namespace tavelorn
