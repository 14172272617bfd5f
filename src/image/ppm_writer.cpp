/*
 * Puts the PPM on disk as a chain of steps that stops at the first error and hands its text to the
 * caller.
 */
#include "image/ppm_writer.h"

#include "image/ppm_header_text.h"

namespace tavelorn {

std::expected<FileHandle, std::string> write_ppm(const std::string& output_path,
                                                 std::span<const std::uint8_t> pixels,
                                                 std::uint64_t width, std::uint64_t height) {
    if (auto created = create_parent_directories(output_path); !created) {
        return std::unexpected(std::move(created.error()));
    }
    auto file = open_for_writing(output_path);
    if (!file) return std::unexpected(std::move(file.error()));

    // The header unbuffered, a request per piece, then the whole frame in one request.
    for (const std::string& piece : ppm_header_pieces(width, height)) {
        if (auto written = write_all(file->fd(), piece); !written) {
            return std::unexpected(std::move(written.error()));
        }
    }
    // With a zero width or height the file ends after the header, and no pixel request is made.
    if (width != 0 && height != 0) {
        if (auto written = write_all(file->fd(), pixels); !written) {
            return std::unexpected(std::move(written.error()));
        }
    }
    // Moves the handle out of the expected, so the caller receives the open file.
    return std::move(*file);
}

}  // namespace tavelorn
