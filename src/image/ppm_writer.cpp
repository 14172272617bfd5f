#include "image/ppm_writer.h"

namespace tavelorn {

std::expected<FileHandle, std::string> write_ppm(const std::string& output_path,
                                                 std::span<const std::uint8_t> pixels,
                                                 std::uint64_t width, std::uint64_t height) {
    if (auto created = create_parent_directories(output_path); !created) {
        return std::unexpected(std::move(created.error()));
    }
    auto file = open_for_writing(output_path);
    if (!file) return std::unexpected(std::move(file.error()));

    // Five unbuffered header writes, then the whole frame in one request.
    const std::string width_digits = std::to_string(width);
    const std::string height_digits = std::to_string(height);
    for (const std::string_view piece : {std::string_view("P6\n"), std::string_view(width_digits),
                                         std::string_view(" "), std::string_view(height_digits),
                                         std::string_view("\n255\n")}) {
        if (auto written = write_all(file->fd(), piece); !written) {
            return std::unexpected(std::move(written.error()));
        }
    }
    if (width != 0 && height != 0) {
        if (auto written = write_all(file->fd(), pixels); !written) {
            return std::unexpected(std::move(written.error()));
        }
    }
    return std::move(*file);
}

}  // namespace tavelorn
