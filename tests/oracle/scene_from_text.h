#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "scene/scene.h"

namespace tavelorn {

// The whole file as text: the OS error text when it cannot be read, "out of memory" when
// it cannot be held, "stream did not contain valid UTF-8" when any byte sequence is not
// strict UTF-8.
std::expected<std::string, std::string> read_scene_text(const std::string& path);

// Builds the scene from text already read; never fails on content, since unrecognised
// text is skipped and missing or malformed values keep their defaults. The plain
// definition, token list and block bodies in full, against which the one-pass reader is
// checked.
Scene scene_from_text(std::string_view text);

}  // namespace tavelorn
