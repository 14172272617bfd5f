/*
 * Opens tile images for reading after checking them against their window, and takes and later
 * rechecks the identity of finished images. open_tile_image goes from opening to size, header,
 * dimensions and length, stops at the first mismatch, and hands over the open file with the offset
 * of its pixels. take_tile_identity and check_tile_identity both begin with check_single_name and
 * share hash_open_file, so a hash recorded by one can be compared by the other. Failures come back
 * as text that the caller can show.
 */
#include "tiles/state/tile_file.h"

#include <algorithm>
#include <vector>

#include "base/piece_reader.h"
#include "image/ppm_header_text.h"
#include "tiles/system/ppm_header.h"
#include "tiles/system/sha256.h"
#include "tiles/system/tile_io.h"

namespace tavelorn {

namespace {

// Serves 128-bit sizes, for which std::to_string has no overload. Digits come out lowest first and
// go in at the front: 307 gives "7", "07", "307". The do loop runs once even for zero, which gives
// "0".
std::string decimal(unsigned __int128 value) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    return digits;
}

}  // namespace

std::expected<TileFile, std::string> open_tile(const std::string& path,
                                               const TileWindow& window) {
    auto file = open_tile_image(path, window);
    // Only the text survives here; a caller that must tell a missing file from a truncated one
    // needs open_tile_image.
    if (!file) return std::unexpected(std::move(file.error().text));
    return std::move(*file);
}

std::expected<TileFile, TileFileError> open_tile_image(const std::string& path,
                                                       const TileWindow& window) {
    const auto invalid = [](std::string text) {
        return std::unexpected(TileFileError{ImageProblem::kInvalid, std::move(text)});
    };
    auto file = open_for_reading(path);
    if (!file) {
        const OpenFailure& failure = file.error();
        // Only a missing file gets a kind of its own; one that cannot be opened for another reason
        // counts as invalid.
        if (failure.missing) {
            return std::unexpected(TileFileError{ImageProblem::kMissing,
                                                 "missing file " + path + ": " + failure.text});
        }
        return invalid("cannot open " + path + ": " + failure.text);
    }
    const auto size = regular_file_size(file->fd());
    if (!size) return invalid(path + ": " + size.error());

    // Reads no more than a header can take, or the whole file if it is shorter; an empty file
    // gives an empty buffer.
    std::vector<std::uint8_t> start(std::min<std::uint64_t>(*size, kMaxPpmHeaderBytes));
    const std::span<std::uint8_t> pieces[] = {start};
    const auto got = read_at(file->fd(), 0, pieces);
    if (!got) return invalid("cannot read " + path + ": " + got.error());
    // The read can bring fewer bytes than asked for, and the zeros left in the buffer must not
    // reach the parser.
    start.resize(*got);

    const auto header = parse_ppm_header(
        std::string_view(reinterpret_cast<const char*>(start.data()), start.size()));
    // The prefix test below compares at most two bytes, so an empty file and one holding just "P"
    // count as truncated, while a short file starting with "P5" is invalid.
    if (!header) {
        // A file cut short inside its header is truncated too.
        if (*size < kMaxPpmHeaderBytes && std::string_view("P6").starts_with(std::string_view(
                                              reinterpret_cast<const char*>(start.data()),
                                              std::min<std::size_t>(start.size(), 2)))) {
            return std::unexpected(
                TileFileError{ImageProblem::kTruncated, path + ": " + header.error()});
        }
        return invalid(path + ": " + header.error());
    }
    // Comes before the length check, so that the expected length below is computed from the
    // dimensions the plan asks for.
    if (header->width != window.width() || header->height != window.height()) {
        return invalid(path + " is " + std::to_string(header->width) + "x" +
                       std::to_string(header->height) + ", expected " +
                       std::to_string(window.width()) + "x" + std::to_string(window.height()));
    }
    if (header->maxval != kPpmMaxval) {
        return invalid(path + " has maxval " + std::to_string(header->maxval) + ", expected " +
                       std::to_string(kPpmMaxval));
    }
    using Wide = unsigned __int128;
    // The first operand of each term is widened, so the product is computed in 128 bits and huge
    // dimensions cannot wrap to a small length. A 15-byte header with 640x480 pixels gives 15 +
    // 921600 = 921615 bytes.
    const Wide expected_size = Wide{header->size} + Wide{header->width} * header->height * 3;
    if (Wide{*size} < expected_size) {
        return std::unexpected(TileFileError{ImageProblem::kTruncated,
                                             path + " is truncated: " + std::to_string(*size) +
                                                 " bytes, expected " + decimal(expected_size)});
    }
    if (Wide{*size} > expected_size) {
        return invalid(path + " has " + decimal(Wide{*size} - expected_size) +
                       " bytes of trailing data after its pixels");
    }
    return TileFile{std::move(*file), header->size};
}

std::expected<std::string, std::string> hash_open_file(int fd) {
    std::vector<std::uint8_t> buffer(kReadPieceSize);
    Sha256 hash;
    // Each read starts where the last one ended, so a short read only means another round; a read
    // of zero bytes marks the end of the file.
    for (std::uint64_t offset = 0;;) {
        const std::span<std::uint8_t> pieces[] = {buffer};
        const auto got = read_at(fd, offset, pieces);
        if (!got) return std::unexpected(got.error());
        if (*got == 0) break;
        // Only the bytes just read are hashed: after a short read the rest of the buffer still
        // holds the piece before.
        hash.update(std::span(buffer.data(), static_cast<std::size_t>(*got)));
        offset += *got;
    }
    return hash.hex_digest();
}

std::expected<void, std::string> check_single_name(const std::string& path) {
    const auto status = file_link_status(path);
    if (!status) return std::unexpected("cannot look at " + path + ": " + status.error());
    // Links are ruled out first, so that the message names the link rather than calling it not a
    // regular file.
    if (status->symbolic_link) return std::unexpected(path + " is a symbolic link");
    if (!status->regular) return std::unexpected(path + " is not a regular file");
    // The count includes this name itself, hence the minus one: 2 links read "1 other hard link",
    // 3 read "2 other hard links".
    if (status->links != 1) {
        return std::unexpected(path + " has " + std::to_string(status->links - 1) +
                               " other hard link" + (status->links == 2 ? "" : "s"));
    }
    return {};
}

std::expected<TileImageIdentity, std::string> take_tile_identity(const std::string& path,
                                                                 bool durable) {
    if (auto single = check_single_name(path); !single) return std::unexpected(single.error());
    auto file = open_for_reading(path);
    if (!file) return std::unexpected("cannot open " + path + ": " + file.error().text);
    const auto status = open_file_status(file->fd());
    if (!status) return std::unexpected("cannot look at " + path + ": " + status.error());
    // The path can come to name another file between the check and the opening, so the test is
    // repeated on the open file, which also supplies the recorded size, device, inode and hash.
    if (!status->regular || status->links != 1) {
        return std::unexpected(path + " changed while it was checked");
    }
    auto hash = hash_open_file(file->fd());
    if (!hash) return std::unexpected("cannot read " + path + ": " + hash.error());
    // Both flushes must succeed before an identity is returned: the file's for its content, the
    // directory's for the entry that names it.
    if (durable) {
        if (auto synced = sync_file(file->fd()); !synced) {
            return std::unexpected("cannot flush " + path + " to disk: " + synced.error());
        }
        if (auto synced = sync_directory(parent_directory(path)); !synced) {
            return std::unexpected("cannot flush the directory of " + path +
                                   " to disk: " + synced.error());
        }
    }
    return TileImageIdentity{status->size, status->device, status->inode, std::move(*hash),
                             status->changed_ns};
}

std::expected<void, std::string> check_tile_identity(const std::string& path,
                                                     const TileImageIdentity& recorded) {
    if (auto single = check_single_name(path); !single) return std::unexpected(single.error());
    const auto status = file_link_status(path);
    if (!status) return std::unexpected("cannot look at " + path + ": " + status.error());
    const std::string other = path + " is not the image its run recorded";
    // Another size already rules out the same content, and no byte has to be read to see it.
    if (status->size != recorded.size) return std::unexpected(other);
    // The same inode number alone proves nothing: it is reused once its file is deleted.
    if (status->device == recorded.device && status->inode == recorded.inode &&
        recorded.changed_ns == status->changed_ns) {
        return {};
    }
    // A copy has an inode of its own, so here the content decides, at the price of reading the
    // whole file.
    auto file = open_for_reading(path);
    if (!file) return std::unexpected("cannot open " + path + ": " + file.error().text);
    const auto hash = hash_open_file(file->fd());
    if (!hash) return std::unexpected("cannot read " + path + ": " + hash.error());
    if (*hash != recorded.sha256) return std::unexpected(other);
    return {};
}

}  // namespace tavelorn
