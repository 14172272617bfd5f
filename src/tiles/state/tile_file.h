#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "base/files.h"
#include "tiles/plan/tile_grid.h"
#include "tiles/state/tile_run_record.h"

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

// What the task wrapper records of a tile image the renderer has just finished: it must
// be a regular file with no other name (not a symbolic link, not hard-linked), and its
// size, device, inode and SHA-256 are taken. With durable, the image and its directory
// are flushed to disk first, so that a tile recorded done survives a power loss.
std::expected<TileImageIdentity, std::string> take_tile_identity(const std::string& path,
                                                                 bool durable);

// Fails, saying why, unless the image at path is a regular file with one name only.
std::expected<void, std::string> check_single_name(const std::string& path);

// Fails, saying why, unless the image at path is the one recorded: one name only, the
// recorded size, and the recorded device, inode and change time; any other file (a copy
// of the plan's directory, a file given a freed inode number) is accepted when its content
// has the recorded hash.
std::expected<void, std::string> check_tile_identity(const std::string& path,
                                                     const TileImageIdentity& recorded);

// The SHA-256 of a whole open file, read from its start.
std::expected<std::string, std::string> hash_open_file(int fd);

}  // namespace tavelorn
