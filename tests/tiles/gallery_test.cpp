// The README's pictures (`make gallery`): each shows exactly what the renderer draws from
// its scene, and carries nothing that changes from one `make gallery` to the next.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_binary.h"
#include "support/scratch_directory.h"

namespace tavelorn {
namespace {

namespace fs = std::filesystem;
using testing::run_binary;
using testing::ScratchDirectory;

// Both readers below reduce their file to this form, so a PPM and a PNG can be compared with ==.
// An empty Image stands for a file that could not be decoded.
struct Image {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::string pixels;  // 8-bit RGB rows, top first

    friend bool operator==(const Image&, const Image&) = default;
};

std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The renderer's own header form: "P6\n<width> <height>\n255\n".
Image ppm_image(const std::string& bytes) {
    Image image;
    std::istringstream in(bytes);
    std::string magic;
    int maxval = 0;
    in >> magic >> image.width >> image.height >> maxval;
    // One whitespace byte separates the header from the pixels. Skipping whitespace with >> here
    // would also swallow leading pixel bytes that happen to be 9 to 13 or 32.
    in.get();
    // The stream has to be checked before tellg(), which gives -1 on a failed stream; as a size_t
    // that lies past the end, and substr would throw.
    if (magic != "P6" || maxval != 255 || !in) return {};
    image.pixels = bytes.substr(static_cast<std::size_t>(in.tellg()));
    return image;
}

Image png_image_of(const fs::path& path) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return {};
    // The format has to be set between the two libpng calls: PNG_IMAGE_SIZE computes the buffer
    // from it, three bytes a pixel, and the finishing call converts the file's own format to it.
    png.format = PNG_FORMAT_RGB;
    Image image{png.width, png.height, std::string(PNG_IMAGE_SIZE(png), '\0')};
    // A row stride of 0 means rows packed without gaps, top first, as they lie in the PPM.
    if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) return {};
    return image;
}

// The chunk types of a PNG file, in order.
std::vector<std::string> png_chunks(const std::string& bytes) {
    std::vector<std::string> chunks;
    // The walk starts after the 8-byte signature. A chunk is 4 bytes of length, 4 of type, the
    // data and 4 of checksum, so an IHDR with 13 data bytes at 8 puts the next chunk at 8 + 12 +
    // 13 = 33.
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
        const std::uint64_t length = std::uint64_t{byte(at)} << 24 | byte(at + 1) << 16 |
                                     byte(at + 2) << 8 | byte(at + 3);
        chunks.push_back(bytes.substr(at + 4, 4));
        at += 12 + length;
    }
    return chunks;
}

// Scenes and the folder `make gallery` writes their pictures to.
struct Gallery {
    const char* scenes;
    const char* pictures;
};
const Gallery kGalleries[] = {{"examples", "docs/gallery"}, {"docs/scenes", "docs/pictures"}};

TEST(Gallery, EveryPictureIsWhatTheRendererDrawsFromItsScene) {
    const fs::path source = TAVELORN_SOURCE_DIR;
    const ScratchDirectory scratch;
    std::size_t compared = 0;
    for (const Gallery& gallery : kGalleries) {
        for (const auto& entry : fs::directory_iterator(source / gallery.scenes)) {
            if (entry.path().extension() != ".cfg") continue;
            const std::string name = entry.path().stem().string();
            const fs::path picture = source / gallery.pictures / (name + ".png");
            ASSERT_TRUE(fs::exists(picture)) << picture << ": run make gallery";
            const testing::ProcessResult rendered =
                run_binary(TAVELORN_RAYTRACER_BINARY,
                           {entry.path().string(), "-o", scratch.file(name + ".ppm")});
            ASSERT_EQ(rendered.exit_status, 0) << name << ": " << rendered.standard_error;
            const Image expected = ppm_image(scratch.read(name + ".ppm"));
            // Two failed reads would give two empty Images, which are equal, so the comparison
            // below needs pixels on this side first.
            ASSERT_FALSE(expected.pixels.empty()) << name;
            EXPECT_TRUE(png_image_of(picture) == expected) << picture << ": run make gallery";
            ++compared;
        }
    }
    // Without this, folders that hold no .cfg file would let the test pass with nothing compared.
    EXPECT_GT(compared, 0u);
}

// A date or a text chunk would make every `make gallery` rewrite the files.
TEST(Gallery, PicturesHoldNoDatesOrText) {
    const fs::path source = TAVELORN_SOURCE_DIR;
    for (const Gallery& gallery : kGalleries) {
        for (const auto& entry : fs::directory_iterator(source / gallery.pictures)) {
            if (entry.path().extension() != ".png") continue;
            const std::vector<std::string> chunks = png_chunks(file_bytes(entry.path()));
            ASSERT_FALSE(chunks.empty()) << entry.path();
            EXPECT_EQ(chunks.back(), "IEND") << entry.path();
            for (const char* dated : {"tIME", "tEXt", "zTXt", "iTXt"}) {
                EXPECT_EQ(std::ranges::count(chunks, dated), 0)
                    << entry.path() << ": " << dated;
            }
        }
    }
}

}  // namespace
}  // namespace tavelorn
