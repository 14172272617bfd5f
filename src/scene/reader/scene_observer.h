#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "scene/format/scene_format.h"

namespace tavelorn {

// Where a byte of the scene text stands. Lines and columns count from 1; a column counts
// characters, so the bytes that continue a UTF-8 character do not move it.
struct TextPlace {
    std::size_t offset = 0;
    std::size_t line = 1;
    std::size_t column = 1;
};

// What SceneParser tells an observer while it reads, in text order. It calls:
//   new_line()                             after each line break;
//   punct(c, place)                        for "#", "/", "*" and ",", which it skips;
//   high_byte(byte, place)                 for each byte of a non-ASCII character;
//   token(kind, text, place)               for each token (scene_tokens.h), before it acts
//                                          on it; a mark's text is its one character;
//   field_read(key, blocks, value)         "<key> = <value>" inside open blocks: blocks has
//                                          a bit per keyword whose block takes it as its
//                                          first of that key (maybe none), value the number;
//   block_opened(keyword)                  a block starts being read;
//   nested_block(keyword)                  a block inside one of its own keyword, not read;
//   second_camera()                        a camera block after the first, not read;
//   block_closed(keyword, block, record)   the block's "}": its fields and the record built;
//   token_taken(kind)                      after the parser has acted on the token;
//   sign_dropped(sign)                     a sign right after the word just taken;
//   texts_expire()                         the texts handed over since the last call are
//                                          about to go.
// Places are counted only for an observer that wants them (kWantsPlaces).
// The plain reader's observer: nothing, so the reading compiles as if none were there.
struct NoSceneObserver {
    static constexpr bool kWantsPlaces = false;
    void new_line() {}
    void punct(char, TextPlace) {}
    void high_byte(unsigned char, TextPlace) {}
    void token(std::uint8_t, std::string_view, TextPlace) {}
    void field_read(scene_format::Key, std::uint32_t, std::optional<double>) {}
    void block_opened(scene_format::Keyword) {}
    void nested_block(scene_format::Keyword) {}
    void second_camera() {}
    template <typename Block, typename Record>
    void block_closed(scene_format::Keyword, const Block&, const Record&) {}
    void token_taken(std::uint8_t) {}
    void sign_dropped(char) {}
    void texts_expire() {}
};

}  // namespace tavelorn
