#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>

#include "tiles/manifest.h"

namespace tavelorn {

struct StitchOptions {
    std::string manifest_path;
    std::string output_path;

    friend bool operator==(const StitchOptions&, const StitchOptions&) = default;
};

// Assembles the manifest's tiles into one PPM of the full image size. Every tile is
// checked before anything is written; the image then goes through a temporary file
// beside output_path that is renamed over it at the end, or removed on failure. Tiles
// are copied a few rows at a time, so memory stays at a few rows of the full image.
// Tile paths are resolved against manifest_path's directory. A failure about tiles has
// one line per bad tile, each naming the tile and its window. A tile with a recorded
// hash (indexed like the tiles; empty: none) is hashed as it is read, and the image is
// not committed unless each such tile has its hash.
std::expected<void, std::string> stitch_tiles(
    const Manifest& manifest, const std::string& manifest_path, const std::string& output_path,
    std::span<const std::optional<std::string>> recorded_hashes = {});

// Reads and checks the manifest file, then stitch_tiles, then records the image as the
// plan's result (stitch_record.h). Returns the one line that tells what was written:
// "wrote out/full.png: 960x540 PNG image from 12 tiles".
std::expected<std::string, std::string> stitch_and_report(const StitchOptions& options);

// The same without the report.
std::expected<void, std::string> stitch_manifest(const StitchOptions& options);

}  // namespace tavelorn
