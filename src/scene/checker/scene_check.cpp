#include "scene/checker/scene_check.h"

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "base/files.h"
#include "base/piece_reader.h"
#include "base/utf8.h"
#include "scene/checker/scene_checker.h"
#include "scene/reader/utf8_message.h"

namespace tavelorn {

SceneCheckStream::SceneCheckStream(CheckLimits limits, std::size_t expected_bytes)
    : checker_(std::make_unique<scene_checker::Checker>(limits, expected_bytes)) {}

SceneCheckStream::~SceneCheckStream() = default;

void SceneCheckStream::feed(std::string_view piece) { checker_->feed(piece); }

SceneCheck SceneCheckStream::finish() { return checker_->finish(); }

SceneCheck check_scene_text(std::string_view text, CheckLimits limits) {
    SceneCheckStream stream(limits, text.size());
    stream.feed(text);
    return stream.finish();
}

SceneCheck check_scene_text(std::string_view text) {
    return check_scene_text(text, machine_check_limits());
}

namespace {

// Reads the file once more, only to say where its first invalid byte stands.
std::string invalid_utf8_message(const std::string& path) {
    auto file = open_read_only(path);
    if (!file) return std::string(kInvalidUtf8Message);
    Utf8Locator locator;
    PieceBuffer buffer;
    (void)buffer.read_all(file->fd(), [&](std::string_view piece) {
        locator.feed(piece);
        return !locator.first_invalid();
    });
    return invalid_utf8_text(locator.first_invalid());
}

}  // namespace

std::expected<SceneCheck, std::string> check_scene_file(const std::string& path) {
    auto file = open_read_only(path);
    if (!file) return std::unexpected(file.error());
    PieceBuffer buffer;
    Utf8Validator validator;
    SceneCheckStream stream(machine_check_limits(), file_size_hint(file->fd()));
    const auto read = buffer.read_all(file->fd(), [&](std::string_view piece) {
        validator.feed(piece);
        // After the first invalid byte only the reading goes on, as in the renderer.
        if (validator.valid_so_far()) stream.feed(piece);
        return true;
    });
    if (!read) return std::unexpected(read.error());
    if (!validator.valid_at_end()) return std::unexpected(invalid_utf8_message(path));
    return stream.finish();
}

}  // namespace tavelorn
