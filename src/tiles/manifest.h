#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tiles/tile_grid.h"

namespace tavelorn {

inline constexpr std::string_view kManifestSchema = "tavelorn.tiles-manifest.v1";
inline constexpr std::string_view kManifestFileName = "manifest.json";

struct ManifestTile {
    std::uint64_t index = 0;  // equals the tile's position in the list
    TileWindow window;
    // As written in the manifest: relative to the manifest's directory, or absolute.
    std::string output;
    std::string progress;
};

// The plan of one tiled render: the full image size and every tile.
struct Manifest {
    std::string scene;  // informational: the scene the tiles were planned from
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::vector<ManifestTile> tiles;
};

// Pretty-printed JSON, one tile per line, ending with a line feed.
std::string format_manifest(const Manifest& manifest);

// Strict reading of exactly the schema format_manifest writes: every member present,
// no unknown member, windows inside the image, tile indices 0, 1, 2, ... in order.
// Whether the tiles cover the image is checked separately (tile_layout.h).
std::expected<Manifest, std::string> parse_manifest(std::string_view text);

// Whether the text claims to be a manifest (a JSON object with the manifest schema),
// valid or not; anything else is treated as a single render's progress file.
bool claims_to_be_manifest(std::string_view text);

// A tile path from the manifest at manifest_path: absolute paths as they are,
// relative ones against the manifest's directory.
std::string resolve_manifest_path(const std::string& manifest_path, const std::string& path);

}  // namespace tavelorn
