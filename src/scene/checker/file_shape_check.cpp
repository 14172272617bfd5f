#include "scene/checker/file_shape_check.h"

#include <array>
#include <cctype>

#include "scene/format/check_wording.h"

namespace tavelorn {

void FileShapeCheck::feed(std::string_view piece, WarningList& into) {
    if (section_) section(piece, into);
    if (decided_) return;
    const std::size_t piece_offset = offset_;
    for (const char c : piece) {
        const auto byte = static_cast<unsigned char>(c);
        const bool bom = offset_ < 3 && offset_ == bom_ &&
                         byte == std::array<unsigned char, 3>{0xEF, 0xBB, 0xBF}[offset_];
        ++offset_;
        if (bom) {
            ++bom_;
            if (bom_ == 3) ++column_;
            continue;
        }
        if (c == '\n') {
            ++line_;
            column_ = 1;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            ++column_;
            continue;
        }
        decided_ = true;
        if (c == '[') {
            // `[name]` opens an INI section; anything else after `[` is JSON.
            section_ = true;
            section_name_.clear();
            section(piece.substr(offset_ - piece_offset), into);
        } else if (c == '{') {
            json(into);
        } else if (c == '<') {
            into.add(line_, column_,
                     "the file looks like XML, which the reader does not understand: "
                     "a scene is made of blocks such as `sphere = { radius = 2 }`, "
                     "and `<tag>` elements are not read");
        }
        return;
    }
}

void FileShapeCheck::finish(WarningList& into) {
    if (section_) json(into);
    section_ = false;
}

void FileShapeCheck::json(WarningList& into) {
    into.add(line_, column_,
             "the file looks like JSON, which the reader does not understand: a "
             "scene is made of blocks such as `sphere = { radius = 2 }`, and "
             "`\"key\": value` pairs are not read");
}

void FileShapeCheck::section(std::string_view rest, WarningList& into) {
    constexpr std::size_t kLongestSection = 64;
    for (const char c : rest) {
        if (c == ']' && !section_name_.empty()) {
            section_ = false;
            ini_ = true;
            into.add(line_, column_,
                     cat("the file looks like INI (`[", section_name_,
                         "]` sections of `key = value` lines), which the reader does "
                         "not understand: write blocks such as `",
                         section_name_, " = { width = 640 }`"));
            return;
        }
        const bool word = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' ||
                          c == '-' || c == ' ';
        if (!word || section_name_.size() >= kLongestSection) {
            section_ = false;
            json(into);
            return;
        }
        section_name_.push_back(c);
    }
}

}  // namespace tavelorn
