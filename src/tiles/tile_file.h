#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "base/files.h"
#include "tiles/tile_grid.h"

namespace tavelorn {

// An open tile image whose header and size match its window exactly.
struct TileFile {
    FileHandle file;
    std::uint64_t pixel_offset = 0;  // where the first pixel starts
};

enum class ImageProblem { kMissing, kTruncated, kInvalid };

struct TileFileError {
    ImageProblem problem = ImageProblem::kInvalid;
    std::string text;  // names the file and the problem
};

// Opens and checks one tile image: a P6 header with exactly the window's width and
// height and maxval 255, and a file size of exactly header plus pixels, so that a
// truncated file and trailing garbage are both caught. The failure names the file and
// the problem, as in "missing file out/tile-3.ppm: No such file or directory (os error 2)".
std::expected<TileFile, TileFileError> open_tile_image(const std::string& path,
                                                       const TileWindow& window);

// The same with the failure as its text.
std::expected<TileFile, std::string> open_tile(const std::string& path,
                                               const TileWindow& window);

}  // namespace tavelorn
