#include "scene/reader/scene_reader.h"

#include <cstddef>
#include <new>
#include <optional>
#include <stdexcept>

#include "base/failure.h"
#include "base/files.h"
#include "base/piece_reader.h"
#include "base/utf8.h"
#include "scene/reader/scene_parser.h"
#include "scene/reader/utf8_message.h"

namespace tavelorn {

std::expected<Scene, std::string> load_scene(const std::string& path) {
    auto file = open_read_only(path);
    if (!file) return std::unexpected(file.error());
    // The file streams through one small buffer that stays in cache, checked and parsed
    // piece by piece; it is never held whole. The text counts as read only once the last
    // piece has been checked: a read error wins over invalid UTF-8, which wins over a lack
    // of memory, as if the whole file had been read first.
    const std::size_t size = file_size_hint(file->fd());
    auto buffer = PieceBuffer::allocate(piece_buffer_size(size));
    if (!buffer) return std::unexpected(buffer.error());
    Utf8Validator validator;
    std::optional<SceneParser> parser;
    try {
        parser.emplace(size);
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string(kOutOfMemoryMessage));
    }
    bool out_of_memory = false;
    const auto read = buffer->read_all(file->fd(), [&](std::string_view piece) {
        validator.feed(piece);
        // After the first invalid byte or failed allocation only the reading goes on.
        if (!parser || !validator.valid_so_far()) return true;
        try {
            parser->feed(piece);
        } catch (const std::bad_alloc&) {
            out_of_memory = true;
            parser.reset();
        } catch (const std::length_error&) {
            out_of_memory = true;
            parser.reset();
        }
        return true;
    });
    if (!read) return std::unexpected(read.error());
    if (!validator.valid_at_end()) return std::unexpected(std::string(kInvalidUtf8Message));
    if (out_of_memory) return std::unexpected(std::string(kOutOfMemoryMessage));
    try {
        return parser->finish();
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string(kOutOfMemoryMessage));
    }
}

}  // namespace tavelorn
