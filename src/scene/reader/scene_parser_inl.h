#pragma once

// SceneParser's reading, for any observer (scene_observer.h). Included by scene_parser.cpp,
// which reads with none, and by the files that read with one.

#include <bit>
#include <optional>
#include <utility>

#include "scene/format/quick_number.h"
#include "scene/format/scene_tokens.h"
#include "scene/reader/scene_observer.h"
#include "scene/reader/scene_parser.h"

namespace tavelorn {

namespace scene_parser_detail {

// For each key, a bit per block keyword that reads it.
constexpr std::array<std::uint32_t, SceneParser::kKeyCount> make_keywords_reading() {
    std::array<std::uint32_t, SceneParser::kKeyCount> reading{};
    for (int k = 0; k < SceneParser::kKeywordCount; ++k) {
        for (const SceneParser::Key key :
             scene_format::keys_of(static_cast<SceneParser::Keyword>(k))) {
            reading[key] |= std::uint32_t{1} << k;
        }
    }
    return reading;
}
inline constexpr std::array<std::uint32_t, SceneParser::kKeyCount> kKeywordsReading =
    make_keywords_reading();

}  // namespace scene_parser_detail

// Inlined into the scan loops: called for every token.
template <typename Observer>
[[gnu::always_inline]] inline void SceneParser::take_token(std::uint8_t kind,
                                                           std::string_view word,
                                                           Observer& observer) {
    // The third token of "<key> = <value>": the field's value, for every open block whose
    // body holds all three.
    if (last_ == scene_tokens::kEquals && scene_tokens::is_key_token(before_last_) &&
        open_ != 0) {
        settle_field(static_cast<Key>(before_last_ - scene_tokens::kKeyBase), word, observer);
    }
    if (kind == scene_tokens::kOpenBrace) {
        if (scene_tokens::is_keyword_token(before_last_) &&
            (last_ == scene_tokens::kEquals || last_ == scene_tokens::kColon)) {
            open_block(static_cast<Keyword>(before_last_ - scene_tokens::kKeywordBase),
                       observer);
        }
        ++depth_;
    } else if (kind == scene_tokens::kCloseBrace) {
        --depth_;
        for (int k = 0; k < Keyword::kKeywordCount; ++k) {
            if ((open_ >> k & 1) && blocks_[k].depth == depth_) {
                close_and_tell(static_cast<Keyword>(k), observer);
            }
        }
    }
    before_last_ = last_;
    last_ = kind;
    observer.token_taken(kind);
}

template <typename Observer>
void SceneParser::feed(std::string_view piece, Observer& observer) {
    using scene_format::is_word_or_sign;
    bytes_seen_ += piece.size();
    const std::size_t piece_offset = bytes_seen_ - piece.size();
    std::size_t begin = 0;
    if (!carried_.empty()) {
        // The run of word characters and signs that ended the last piece goes on with the
        // one that starts this piece.
        while (begin < piece.size() && is_word_or_sign(piece[begin])) ++begin;
        carried_.append(piece.data(), begin);
        if (begin == piece.size()) return;
        scan<false>(carried_, piece_offset + begin - carried_.size(), observer);
        carried_.clear();
    }
    // Up to the last separator or mark, every word ends inside the piece; the rest waits
    // for the next piece. Both parts start after a separator or mark (or at the start of
    // the text), where no word is in progress, so they scan as the whole text would.
    std::size_t end = piece.size();
    while (end > begin && is_word_or_sign(piece[end - 1])) --end;
    scan<true>(piece.substr(begin, end - begin), piece_offset + begin, observer);
    carried_.assign(piece.data() + end, piece.size() - end);
    plan_sphere_capacity();
}

// A separator byte other than a space, for an observer that wants places: lines are
// counted, and the characters a person may mean something by are told.
template <typename Observer>
void SceneParser::skip_separator(char c, TextPlace at, Observer& observer) {
    using scene_format::CharClass;
    switch (scene_format::class_of(c)) {
        case CharClass::kNewline:
            ++lines_.line;
            lines_.start = at.offset + 1;
            lines_.continuations = 0;
            observer.new_line();
            break;
        case CharClass::kPunct:
            observer.punct(c, at);
            break;
        case CharClass::kHigh: {
            const auto byte = static_cast<unsigned char>(c);
            observer.high_byte(byte, at);
            if ((byte & 0xC0) == 0x80) ++lines_.continuations;
            break;
        }
        default:
            break;
    }
}

// base is the offset of text's first byte in the whole text.
template <bool kEndsWithBreak, typename Observer>
[[gnu::noinline]] void SceneParser::scan(std::string_view text, std::size_t base,
                                         Observer& observer) {
    using scene_format::CharClass;
    using scene_format::class_of;
    const char* const begin = text.data();
    const char* p = begin;
    const char* const end = p + text.size();
    // With kEndsWithBreak the last byte is a separator or a mark, so a word always ends
    // before the end and its loop needs no bound.
    const auto in_text = [end](const char* q) { return kEndsWithBreak || q < end; };
    const auto place = [&](const char* q) {
        const std::size_t offset = base + static_cast<std::size_t>(q - begin);
        return TextPlace{offset, lines_.line, offset - lines_.start - lines_.continuations + 1};
    };
    while (p < end) {
        switch (class_of(*p)) {
            case CharClass::kSpace:
            case CharClass::kNewline:
            case CharClass::kPunct:
            case CharClass::kHigh:
                if constexpr (Observer::kWantsPlaces) {
                    if (class_of(*p) != CharClass::kSpace)
                        skip_separator(*p, place(p), observer);
                }
                ++p;
                break;
            case CharClass::kMark: {
                const std::uint8_t kind = scene_tokens::mark_kind(*p);
                if constexpr (Observer::kWantsPlaces)
                    observer.token(kind, std::string_view(p, 1), place(p));
                take_token(kind, {}, observer);
                ++p;
                break;
            }
            case CharClass::kWordChar:
            case CharClass::kSign: {
                // A word: an optional sign, then word characters.
                const char* const start = p++;
                while (in_text(p) && class_of(*p) == CharClass::kWordChar) ++p;
                const std::string_view word(start, static_cast<std::size_t>(p - start));
                const std::uint8_t kind = scene_tokens::word_kind(word);
                if constexpr (Observer::kWantsPlaces) observer.token(kind, word, place(start));
                take_token(kind, word, observer);
                // A sign right after a word ends it and is dropped.
                if (in_text(p) && class_of(*p) == CharClass::kSign) {
                    observer.sign_dropped(*p);
                    ++p;
                }
                break;
            }
        }
    }
    observer.texts_expire();
}

template <typename Observer>
void SceneParser::settle_field(Key key, std::string_view word, Observer& observer) {
    using scene_format::key_bit;
    // Only the first "<key> =" of a body counts, even when its value is not a number.
    std::uint32_t waiting = 0;
    for (std::uint32_t rest = open_ & scene_parser_detail::kKeywordsReading[key]; rest != 0;
         rest &= rest - 1) {
        const int k = std::countr_zero(rest);
        if (!(blocks_[k].settled & key_bit(key))) waiting |= std::uint32_t{1} << k;
    }
    if (waiting == 0) {
        observer.field_read(key, 0, std::nullopt);
        return;
    }
    // A mark is never a number.
    const std::optional<double> value = word.empty() ? std::nullopt : quick_number(word);
    observer.field_read(key, waiting, value);
    for (; waiting != 0; waiting &= waiting - 1) {
        OpenBlock& block = blocks_[std::countr_zero(waiting)];
        block.settled |= key_bit(key);
        if (value) {
            block.numbers |= key_bit(key);
            block.values[key] = *value;
        }
    }
}

template <typename Observer>
void SceneParser::open_block(Keyword keyword, Observer& observer) {
    // A block inside one of its own keyword is only part of that body, and only the
    // first camera block counts.
    if (open_ >> keyword & 1) {
        observer.nested_block(keyword);
        return;
    }
    if (keyword == Keyword::kCamera && camera_found_) {
        observer.second_camera();
        return;
    }
    open_ |= std::uint32_t{1} << keyword;
    blocks_[keyword].depth = depth_;
    blocks_[keyword].settled = 0;
    blocks_[keyword].numbers = 0;
    observer.block_opened(keyword);
}

// The block's record is built as without an observer, then handed over.
template <typename Observer>
void SceneParser::close_and_tell(Keyword keyword, Observer& observer) {
    close_block(keyword);
    const OpenBlock& block = blocks_[keyword];
    switch (keyword) {
        case Keyword::kCamera:
            observer.block_closed(keyword, block, camera_);
            break;
        case Keyword::kSphere:
            observer.block_closed(keyword, block, spheres_.back());
            break;
        case Keyword::kPlane:
            observer.block_closed(keyword, block, planes_.back());
            break;
        case Keyword::kPoint:
            observer.block_closed(keyword, block, lights_.back());
            break;
        case Keyword::kKeywordCount:
            break;
    }
}

template <typename Observer>
Scene SceneParser::finish(Observer& observer) {
    scan<false>(carried_, bytes_seen_ - carried_.size(), observer);
    return end_scene();
}

}  // namespace tavelorn
