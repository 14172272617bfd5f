#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace tavelorn {

// rows x columns x 3 bytes, row-major, zero-filled on creation.
class FrameBuffer {
  public:
    FrameBuffer() = default;

    // Nothing when the size overflows or the memory cannot be had.
    static std::optional<FrameBuffer> allocate(std::uint64_t rows, std::uint64_t columns);

    std::span<std::uint8_t> bytes() { return {data_.get(), size_}; }
    std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }

  private:
    struct Unmap {
        std::size_t size;
        void operator()(std::uint8_t* p) const;
    };
    std::unique_ptr<std::uint8_t[], Unmap> data_;
    std::size_t size_ = 0;
};

}  // namespace tavelorn
