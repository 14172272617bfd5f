#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tiles/tile_grid.h"

namespace tavelorn {

inline constexpr std::string_view kManifestSchema = "tavelorn.tiles-manifest.v2";
inline constexpr std::string_view kManifestFileName = "manifest.json";
// A million tiles take about 250 MB of manifest; more is not a manifest this tool wrote.
inline constexpr std::uint64_t kMaxManifestBytes = std::uint64_t{1} << 30;

struct ManifestTile {
    std::uint64_t index = 0;  // equals the tile's position in the list
    TileWindow window;
    // As written in the manifest: relative to the manifest's directory, or absolute.
    std::string output;
    std::string progress;
};

// The plan of one tiled render: the full image size, every tile, and what identifies the
// plan and its scene so that files of another plan or a changed scene are recognised.
struct Manifest {
    std::string version;  // of the tavelorn-tiles that wrote the plan
    std::string plan_id;  // random hexadecimal, also part of every tile's file names
    std::string scene;    // absolute path of the scene the tiles were planned from
    std::uint64_t scene_size = 0;
    std::string scene_sha256;
    std::string renderer;                  // as the commands start it
    std::optional<std::uint64_t> threads;  // --threads of every command, when given
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    // The grid the tiles follow (planned_tile), written before them so that a reader of
    // one tile stops there. Absent in plans made before it was recorded.
    std::optional<TileGrid> grid;
    std::vector<ManifestTile> tiles;
};

// Tile index of a plan on the grid: its window and its files (tile-N.PLANID.ppm,
// tile-N.PLANID.progress.json), as the plan writes them.
ManifestTile planned_tile(const std::string& plan_id, std::uint64_t width,
                          std::uint64_t height, TileGrid grid, std::uint64_t index);

// Written by stitch beside the manifest: which image holds this plan's stitched result.
inline constexpr std::string_view kStitchRecordFileName = "stitched.json";

// Where the task wrapper records how the tile's render ended, as written in the manifest's
// terms: the tile's image name with ".run.json" in place of ".ppm".
std::string tile_run_record_name(const ManifestTile& tile);

// Pretty-printed JSON ending with a line feed.
std::string format_manifest(const Manifest& manifest);

// Strict reading of exactly the schema format_manifest writes: every member present
// ("grid" may be absent), no unknown member, windows inside the image, tile indices 0, 1,
// 2, ... in order, and with a grid every tile as planned_tile makes it.
// Whether the tiles cover the image is checked separately (tile_layout.h).
std::expected<Manifest, std::string> parse_manifest(std::string_view text);

// Whether the text claims to be a manifest (a JSON object with the manifest schema),
// valid or not.
bool claims_to_be_manifest(std::string_view text);

// A tile path from the manifest at manifest_path: absolute paths as they are,
// relative ones against the manifest's directory.
std::string resolve_manifest_path(const std::string& manifest_path, const std::string& path);

// Reads and parses the manifest file; failures start with its path.
std::expected<Manifest, std::string> read_manifest(const std::string& manifest_path);

// The manifest without its tile list, for a reader of a few tiles: with a "grid" its
// members up to "tiles" are read and checked as read_manifest checks them, and the list is
// left unread, so the cost does not grow with the number of tiles (planned_tile gives
// each). A manifest without a grid is read whole, its tiles included.
std::expected<Manifest, std::string> read_manifest_head(const std::string& manifest_path);

}  // namespace tavelorn
