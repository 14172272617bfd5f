#include "scene/checker/frame_size_check.h"

#include <array>
#include <utility>

#include "scene/format/check_wording.h"

namespace tavelorn {
namespace {

// Screen, video and print sizes people type, landscape; portrait is tried turned.
constexpr std::array<std::pair<std::uint64_t, std::uint64_t>, 16> kCommonFrames = {{
    {320, 200},
    {320, 240},
    {640, 360},
    {640, 480},
    {800, 600},
    {1024, 768},
    {1280, 720},
    {1280, 800},
    {1280, 1024},
    {1366, 768},
    {1600, 900},
    {1920, 1080},
    {1920, 1200},
    {2560, 1440},
    {3840, 2160},
    {4096, 2160},
}};

bool common_frame(std::uint64_t width, std::uint64_t height) {
    for (const auto& [w, h] : kCommonFrames) {
        if ((width == w && height == h) || (width == h && height == w)) return true;
    }
    return false;
}

// The PPM file: "P6\n<width> <height>\n255\n", then 3 bytes per pixel.
std::uint64_t image_file_bytes(std::uint64_t width, std::uint64_t height) {
    const std::uint64_t header =
        3 + std::to_string(width).size() + 1 + std::to_string(height).size() + 1 + 4;
    return header + 3 * width * height;
}

std::string megabytes(std::uint64_t bytes) {
    return std::to_string((bytes + 500'000) / 1'000'000) + " MB";
}

}  // namespace

std::optional<std::string> extra_zero_warning(std::uint64_t width, std::uint64_t height) {
    if (width % 10 != 0 || height % 10 != 0) return std::nullopt;
    const std::uint64_t w = width / 10;
    const std::uint64_t h = height / 10;
    if (!common_frame(w, h)) return std::nullopt;
    const std::uint64_t pixels = width * height;
    if (pixels <= kExtraZeroPixels) return std::nullopt;
    return cat("the image is ", std::to_string(width), " x ", std::to_string(height),
               " pixels (", std::to_string((pixels + 500'000) / 1'000'000),
               " megapixels, an image file of ", megabytes(image_file_bytes(width, height)),
               "): did you mean ", std::to_string(w), " x ", std::to_string(h), "?");
}

}  // namespace tavelorn
