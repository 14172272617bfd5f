/*
 * Writes stitched RGB rows into a borrowed PendingFile, either as raw bytes after a text header or
 * as PNG through libpng. A caller picks a sink, calls begin once, then write_rows as rows arrive,
 * then finish; the PNG sink divides by a row size that begin sets, so rows cannot come first. PNG
 * bytes travel from libpng through on_png_write into the file. A failure travels back as text in
 * the shared PngContext plus a longjmp, which the small wrappers turn into false and PngSink into
 * an error.
 */
#include "tiles/system/image_sink.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>

#include "image/ppm_header_text.h"

namespace tavelorn {

namespace {

class PpmSink final : public ImageSink {
  public:
    explicit PpmSink(PendingFile& file) : file_(file) {}

    std::expected<void, std::string> begin(std::uint64_t width, std::uint64_t height) override {
        return file_.write(ppm_header_text(width, height));
    }
    std::expected<void, std::string> write_rows(std::span<const std::uint8_t> rows) override {
        return file_.write(rows);
    }
    std::expected<void, std::string> finish() override { return {}; }

  private:
    PendingFile& file_;
};

// libpng reports errors by longjmp. Every call into it happens in the small functions
// below, which hold no object with a destructor, so the jump skips nothing.
struct PngContext {
    PendingFile* file = nullptr;
    std::string error;  // the first failure, set before libpng jumps back
};

// Must not return, since libpng cannot go on after an error; the jump lands in the setjmp of the
// wrapper that made the call. A text already stored is kept, so a file error is not replaced by
// the vaguer one that follows it.
void on_png_error(png_structp png, png_const_charp message) {
    auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
    if (context->error.empty()) context->error = message;
    png_longjmp(png, 1);
}

// Warnings are dropped; with no handler here libpng would print them to standard error.
void on_png_warning(png_structp, png_const_charp) {}

void on_png_write(png_structp png, png_bytep data, png_size_t length) {
    auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
    bool failed = false;
    {
        auto written = context->file->write(std::span<const std::uint8_t>(data, length));
        if (!written && context->error.empty()) context->error = std::move(written.error());
        failed = !written;
    }
    // Raised only after the block above has destroyed written, because png_error jumps out and
    // would skip its destructor.
    if (failed) png_error(png, "write failed");
}

// libpng's default flush would take the I/O pointer for a FILE, and here it is a PngContext.
void on_png_flush(png_structp) {}

bool png_start(png_structp png, png_infop info, std::uint32_t width, std::uint32_t height) {
    // Each wrapper arms its own setjmp, as a jump into a function that has already returned is
    // undefined.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    return true;
}

bool png_rows(png_structp png, const std::uint8_t* rows, std::size_t count,
              std::size_t row_bytes) {
    if (setjmp(png_jmpbuf(png))) return false;
    for (std::size_t row = 0; row < count; ++row) {
        png_write_row(png, rows + row * row_bytes);
    }
    return true;
}

bool png_end(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_write_end(png, info);
    return true;
}

class PngSink final : public ImageSink {
  public:
    explicit PngSink(PendingFile& file) { context_.file = &file; }
    ~PngSink() override {
        // Also covers a begin that failed halfway: info_ may still be null, which libpng accepts.
        if (png_ != nullptr) png_destroy_write_struct(&png_, &info_);
    }

    std::expected<void, std::string> begin(std::uint64_t width, std::uint64_t height) override {
        // The format's own limit on either side.
        constexpr std::uint64_t kMaxSide = 0x7fffffff;
        if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
            return std::unexpected("a " + std::to_string(width) + "x" + std::to_string(height) +
                                   " image cannot be written as PNG; write PPM instead");
        }
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context_, on_png_error,
                                       on_png_warning);
        if (png_ != nullptr) info_ = png_create_info_struct(png_);
        if (png_ == nullptr || info_ == nullptr) return std::unexpected("out of memory");
        png_set_write_fn(png_, &context_, on_png_write, on_png_flush);
        row_bytes_ = width * 3;
        if (!png_start(png_, info_, static_cast<std::uint32_t>(width),
                       static_cast<std::uint32_t>(height))) {
            return failure();
        }
        return {};
    }

    std::expected<void, std::string> write_rows(std::span<const std::uint8_t> rows) override {
        // The row count comes from the span: 5760 bytes at a width of 640 (1920 a row) are 3 rows.
        if (!png_rows(png_, rows.data(), rows.size() / row_bytes_, row_bytes_))
            return failure();
        return {};
    }

    std::expected<void, std::string> finish() override {
        if (!png_end(png_, info_)) return failure();
        return {};
    }

  private:
    std::unexpected<std::string> failure() const {
        // Write failures already name the file; libpng's own ones do not.
        if (context_.error.starts_with("cannot write")) return std::unexpected(context_.error);
        return std::unexpected("cannot write PNG: " + context_.error);
    }

    // libpng keeps the address of context_, so the sink must stay where it was made.
    PngContext context_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    std::size_t row_bytes_ = 0;
};

}  // namespace

bool wants_png(const std::string& path) {
    // Without this check size() - 4 would wrap for a short name. "A.PNG" passes the test below,
    // and so does a bare ".png".
    if (path.size() < 4) return false;
    std::string suffix = path.substr(path.size() - 4);
    std::ranges::transform(suffix, suffix.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return suffix == ".png";
}

std::unique_ptr<ImageSink> make_ppm_sink(PendingFile& file) {
    return std::make_unique<PpmSink>(file);
}

std::unique_ptr<ImageSink> make_png_sink(PendingFile& file) {
    return std::make_unique<PngSink>(file);
}

}  // namespace tavelorn
