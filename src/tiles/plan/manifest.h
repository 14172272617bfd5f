#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tiles/plan/frame_pattern.h"
#include "tiles/plan/tile_grid.h"

namespace tavelorn {

// Plans name their tile files zero padded (tile-07) and may hold a frame sequence.
inline constexpr std::string_view kManifestSchema = "tavelorn.tiles-manifest.v3";
// Plans made before: tile files named tile-7, one scene. Still read, and written back
// as they were.
inline constexpr std::string_view kUnpaddedManifestSchema = "tavelorn.tiles-manifest.v2";
inline constexpr std::string_view kManifestFileName = "manifest.json";
// A million tiles take about 250 MB of manifest; more is not a manifest this tool wrote.
inline constexpr std::uint64_t kMaxManifestBytes = std::uint64_t{1} << 30;

struct ManifestTile {
    std::uint64_t index = 0;  // equals the tile's position in the list
    TileWindow window;
    // As written in the manifest: relative to the manifest's directory, or absolute.
    std::string output;
    std::string progress;
    // In a frame sequence, the number of the frame the tile belongs to (not written: the
    // tile's index tells it).
    std::optional<std::uint64_t> frame{};
};

// One scene of a frame sequence, as fingerprinted when the plan was made.
struct ManifestFrame {
    std::uint64_t number = 0;
    std::string scene;  // absolute
    std::uint64_t scene_size = 0;
    std::string scene_sha256;

    friend bool operator==(const ManifestFrame&, const ManifestFrame&) = default;
};

// The plan of one tiled render: the full image size, every tile, and what identifies the
// plan and its scene so that files of another plan or a changed scene are recognised.
struct Manifest {
    std::string version;  // of the tavelorn-tiles that wrote the plan
    std::string plan_id;  // random hexadecimal, also part of every tile's file names
    // Absolute path of the scene the tiles were planned from; of a frame sequence, the
    // pattern its scenes were named by, and scene_size and scene_sha256 are unused.
    std::string scene;
    std::uint64_t scene_size = 0;
    std::string scene_sha256;
    // Tile files named with zero-padded numbers (kManifestSchema); false for a plan of
    // kUnpaddedManifestSchema.
    bool padded_names = false;
    std::string renderer;                  // as the commands start it
    std::optional<std::uint64_t> threads;  // --threads of every command, when given
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    // The grid the tiles follow (planned_tile), written before them so that a reader of
    // one tile stops there. Absent in plans made before it was recorded.
    std::optional<TileGrid> grid;
    // A frame sequence's frames in order, each split into the whole grid: tile index i
    // is tile i % (columns * rows) of frame i / (columns * rows). Empty for one scene.
    // A sequence always has a grid.
    std::vector<ManifestFrame> frames;
    // Set only in the view of one frame (frame_plan): that frame's number, and the name
    // of the file beside the manifest where stitch records the frame's result
    // (frame-0002.stitched.json, padded as the frame's tile files are).
    std::optional<std::uint64_t> frame{};
    std::string frame_stitch_record{};
    std::vector<ManifestTile> tiles;
};

// Tile index of a plan on its grid: its window and its files, as the plan writes them:
// tile-07.PLANID.ppm and tile-07.PLANID.progress.json, the number zero padded to the
// digits of the plan's largest tile index (tile-7 in an unpadded plan); in a frame
// sequence frame-0002.tile-3.PLANID.ppm, the frame number padded to the digits of the
// last frame's and the tile's position within its frame to those of the grid's last.
ManifestTile planned_tile(const Manifest& plan, std::uint64_t index);

// The number of tiles of the plan, from the grid and frames when the list is unread.
std::uint64_t plan_tile_count(const Manifest& manifest);

// The frame of a sequence (by position) as a plan of its own: its scene and fingerprint,
// its tiles (keeping their indices in the sequence) and its number in `frame`.
Manifest frame_plan(const Manifest& sequence, std::size_t position);

// The frames as plans of their own, or the plan alone when it is not a sequence.
std::vector<Manifest> frame_plans(const Manifest& manifest);

// The windows of the listed tiles, in list order.
std::vector<TileWindow> tile_windows(const Manifest& manifest);

// "tile 5 (x 240..480, y 180..360)", or "tile 5 of frame 2 (...)" in a sequence.
std::string tile_label(const ManifestTile& tile);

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
