#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "scene/scene.h"
#include "tiles/plan/frame_pattern.h"
#include "tiles/plan/manifest.h"
#include "tiles/plan/tile_grid.h"

namespace tavelorn {

// kCount prints only the number of tiles, for a farm job's task count.
enum class PlanFormat { kCommands, kManifest, kCount };

struct PlanOptions {
    std::string scene_path;  // with frames, a pattern such as shot.%04d.cfg
    TileGrid grid;
    std::string output_dir;
    PlanFormat format = PlanFormat::kCommands;
    std::string renderer;                  // the program the commands start
    std::optional<std::uint64_t> threads;  // passed on as --threads when given
    bool overwrite = false;                // replace the plan already in output_dir
    // Where the renderer commands also go, written only once the plan is.
    std::optional<std::string> commands_file;
    // A frame sequence: the scenes scene_path names for these frame numbers, each split
    // into the grid.
    std::optional<FrameRange> frames{};

    friend bool operator==(const PlanOptions&, const PlanOptions&) = default;
};

// The scene a tile of the manifest renders: its frame's in a sequence.
const std::string& tile_scene(const Manifest& manifest, const ManifestTile& tile);

// The renderer command line for one tile, every path shell-quoted, without line feed.
std::string format_tile_command(const std::string& renderer, const std::string& scene_path,
                                const TileWindow& window, const std::string& output_path,
                                const std::string& progress_path,
                                std::optional<std::uint64_t> threads);

// Every tile's renderer command, one per line, with the manifest's directory made
// absolute so that the commands run from any working directory. Only the tiles given, or
// all when none is given.
std::string format_tile_commands(const Manifest& manifest, const std::string& manifest_path,
                                 const std::vector<std::size_t>* only = nullptr);

// Reads the scene's camera size, splits it into the grid and writes
// output_dir/manifest.json, after claiming output_dir (plan_directory.h). The manifest
// names each tile's files relative to its own directory (planned_tile), so the directory
// can be moved as a whole. A frame sequence fingerprints every frame's scene, and all
// must have one image size. Returns what
// goes to standard output: one command per line, or the manifest itself.
// camera, when the caller has read the scene already, spares reading it a second time.
std::expected<std::string, std::string> plan_tiles(const PlanOptions& options,
                                                   const Camera* camera = nullptr);

}  // namespace tavelorn
