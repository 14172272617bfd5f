#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "base/replace_file.h"

namespace tavelorn {

// Where stitched rows go, top to bottom, in the image's own file format.
class ImageSink {
  public:
    virtual ~ImageSink() = default;
    virtual std::expected<void, std::string> begin(std::uint64_t width,
                                                   std::uint64_t height) = 0;
    // Whole rows of RGB bytes, width * 3 each.
    virtual std::expected<void, std::string> write_rows(std::span<const std::uint8_t> rows) = 0;
    virtual std::expected<void, std::string> finish() = 0;
};

// PNG for a name ending in ".png" (any case), binary PPM for any other.
bool wants_png(const std::string& path);

std::unique_ptr<ImageSink> make_ppm_sink(PendingFile& file);
// 8-bit RGB, no interlacing, compressed row by row as the rows arrive.
std::unique_ptr<ImageSink> make_png_sink(PendingFile& file);

}  // namespace tavelorn
