#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <expected>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/failure.h"
#include "base/files.h"

namespace tavelorn {

// Whole files stream through one buffer of at most this size: small enough to stay in the
// processor's cache between the read and the use, so a file of any size needs the same
// small memory.
inline constexpr std::size_t kReadPieceSize = 256 * 1024;

// The buffer for a file of size_hint bytes (0 when unknown): a piece, or less when the
// whole file fits, with one byte more to see the end in the same read.
inline std::size_t piece_buffer_size(std::size_t size_hint) {
    return size_hint > 0 ? std::min(kReadPieceSize, size_hint + 1) : kReadPieceSize;
}

// The buffer a file is read through.
class PieceBuffer {
  public:
    // Throws std::bad_alloc when the memory is not there.
    explicit PieceBuffer(std::size_t size = kReadPieceSize)
        : bytes_(std::make_unique_for_overwrite<char[]>(size)), size_(size) {}

    // "out of memory" when the memory is not there.
    static std::expected<PieceBuffer, std::string> allocate(std::size_t size) {
        std::unique_ptr<char[]> bytes(new (std::nothrow) char[size]);
        if (!bytes) return std::unexpected(std::string(kOutOfMemoryMessage));
        return PieceBuffer(std::move(bytes), size);
    }

    // Reads fd to its end, handing every piece to take_piece in order, which returns
    // whether to go on. Fails with the OS error text of the first read that fails.
    template <std::predicate<std::string_view> TakePiece>
    std::expected<void, std::string> read_all(int fd, TakePiece&& take_piece) {
        for (;;) {
            const auto got = read_some(fd, std::span(bytes_.get(), size_));
            if (!got) return std::unexpected(got.error());
            if (*got == 0) return {};
            if (!take_piece(std::string_view(bytes_.get(), *got))) return {};
        }
    }

  private:
    PieceBuffer(std::unique_ptr<char[]> bytes, std::size_t size)
        : bytes_(std::move(bytes)), size_(size) {}

    std::unique_ptr<char[]> bytes_;
    std::size_t size_;
};

}  // namespace tavelorn
