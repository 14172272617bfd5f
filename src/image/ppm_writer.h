#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "base/files.h"

namespace tavelorn {

// Writes a binary (P6) PPM: the header "P6\n<width> <height>\n255\n", then the pixel
// bytes unchanged. Creates missing parent directories first. On success the file is
// still open: the caller closes it once the run summary is out.
std::expected<FileHandle, std::string> write_ppm(const std::string& output_path,
                                                 std::span<const std::uint8_t> pixels,
                                                 std::uint64_t width, std::uint64_t height);

}  // namespace tavelorn
