#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tiles/plan/frame_pattern.h"
#include "tiles/plan/manifest.h"
#include "tiles/state/tile_state.h"

namespace tavelorn {

struct StitchOptions {
    std::string manifest_path;
    std::string output_path;
    bool partial = false;  // a preview of the tiles done so far (preview.h)
    // Of a frame sequence, only the frames numbered in this range.
    std::optional<FrameRange> frames{};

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

// The same with the tiles flagged in missing (by index) left out: each of their windows
// is drawn with missing_tile_mark instead.
std::expected<void, std::string> stitch_tiles_except(
    const Manifest& manifest, const std::string& manifest_path, const std::string& output_path,
    std::span<const std::optional<std::string>> recorded_hashes, std::vector<bool> missing);

// The image hash each judged tile's run recorded (none where no run recorded one), indexed
// like the tiles: what stitch_tiles checks as it reads.
std::vector<std::optional<std::string>> recorded_image_hashes(
    const std::vector<TileJudgement>& judgements);

// The grey level of every channel of a missing tile's pixel at image column x, row y: a
// dark checkerboard of 8-pixel squares, 32 where (x / 8 + y / 8) is even, else 80.
std::uint8_t missing_tile_mark(std::uint64_t x, std::uint64_t y);

// Refuses an output that is one of the plan's own files (manifest, scene, a tile's image
// or progress file): "refusing to write <what> to PATH: it is the plan's manifest".
std::expected<void, std::string> check_output_is_not_an_input(const PlanOnDisk& plan,
                                                              const std::string& output_path,
                                                              std::string_view what);

// One picture a stitch writes: of one scene's plan, the output itself; of a frame
// sequence, one per frame, named by the output's frame number pattern (out.%04d.png
// gives out.0007.png for frame 7).
struct StitchTarget {
    PlanOnDisk plan;  // the frame's own plan (frame_plan) in a sequence
    std::string output;
    std::size_t first_tile = 0;  // where its tiles start in the whole plan's list
};

// The pictures of the plan, each output checked as check_output_is_not_an_input checks
// it; of a sequence only the frames in `only`, when given. A sequence's output without a
// "%0Nd" is refused, and so is `only` for one scene or when it holds none of the frames.
std::expected<std::vector<StitchTarget>, std::string> stitch_targets(
    const PlanOnDisk& plan, const std::string& output_path, std::string_view what,
    const std::optional<FrameRange>& only = std::nullopt);

// Reads and checks the manifest file, then stitch_tiles, then records the image as the
// plan's result (stitch_record.h). Returns the one line that tells what was written:
// "wrote out/full.png: 960x540 PNG image from 12 tiles"; of a sequence one such line per
// frame (of options.frames, when given: only their tiles need to be done), each frame's
// picture recorded as that frame's result.
std::expected<std::string, std::string> stitch_and_report(const StitchOptions& options);

// The same without the report.
std::expected<void, std::string> stitch_manifest(const StitchOptions& options);

}  // namespace tavelorn
