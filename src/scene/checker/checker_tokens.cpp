// The checker's view of tokens in a row as the reader reads them: fields as the reader
// settles them, and the mistakes a few tokens show, inside blocks and outside every block.
// The reader's scan runs here, with the handlers of its tokens and fields inlined into it.

#include <bit>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scene/checker/named_groups.h"
#include "scene/checker/scene_checker.h"
#include "scene/format/quick_number.h"
#include "scene/format/scene_tokens.h"
#include "scene/reader/scene_parser_inl.h"

namespace tavelorn::scene_checker {

namespace {

// A word a number may start with; anything else is never a number and is not parsed.
bool may_be_number(std::string_view w) {
    const char c = w[0];
    return (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'i' || c == 'I' ||
           c == 'n' || c == 'N';
}

constexpr std::size_t kShownNumbers = 6;

}  // namespace

[[gnu::always_inline]] inline void Checker::token(std::uint8_t kind, std::string_view text,
                                                  TextPlace at) {
    Token& t = incoming();  // the oldest goes
    t.text = text;
    t.offset = at.offset;
    t.line = at.line;
    t.column = at.column;
    t.sign_after = 0;
    t.consumed = false;
    t.commented = commented_here();
    t.key = -1;
    t.keyword = -1;
    switch (kind) {
        case scene_tokens::kEquals:
            t.kind = TokKind::kEquals;
            break;
        case scene_tokens::kColon:
            t.kind = TokKind::kColon;
            break;
        case scene_tokens::kOpenBrace:
            t.kind = TokKind::kOpen;
            break;
        case scene_tokens::kCloseBrace:
            t.kind = TokKind::kClose;
            break;
        default:
            // Any other word shares its kind with ";".
            t.kind = text[0] == ';' ? TokKind::kSemicolon : TokKind::kWord;
            if (scene_tokens::is_key_token(kind)) t.key = kind - scene_tokens::kKeyBase;
            if (scene_tokens::is_keyword_token(kind)) {
                t.keyword = kind - scene_tokens::kKeywordBase;
            }
            break;
    }
    look_at(t);
}

[[gnu::always_inline]] inline void Checker::look_at(Token& t) {
    Token& a = p1();  // the token before t
    Token& b = p2();  // and the one before that
    if (dash_pending_) {
        dash_pending_ = false;
        if (t.offset == dash_end_ && t.is(TokKind::kWord) && t.text[0] >= '0' &&
            t.text[0] <= '9' && quick_number(t.text)) {
            warnings_.add(
                dash_line_, dash_column_,
                cat("the `", t.text, "` after this dash (", code_point_name(dash_code_),
                    ") is read as ", t.text,
                    ": the reader knows only the ASCII minus `-` as a sign, and takes "
                    "this look-alike for a space; type `-",
                    t.text, "`"),
                cat("look-alike ", code_point_name(dash_code_)));
        }
    }
    if (awaiting_slots_ != 0) {
        if (t.is(TokKind::kWord) && a.sign_after && t.offset == a.end() + 1) {
            for (std::uint32_t rest = awaiting_slots_; rest != 0; rest &= rest - 1) {
                slots_[std::countr_zero(rest)].issue[awaiting_key_].continuation = t.text;
            }
        }
        awaiting_slots_ = 0;
    }
    value_slots_ = 0;
    if (stray_.active) {
        if (extends_stray(t, a)) {
            add_stray(t);
            return;
        }
        flush_stray();
    }
    if (inner_ >= 0) {
        check_in_block(t, a, b);
    } else {
        check_top_level(t, a, b);
    }
}

[[gnu::always_inline]] inline void Checker::field_read(Key key, std::uint32_t blocks,
                                                       std::optional<double> value) {
    const Token& key_token = p2();
    if (group_.active && depth_ > group_.depth) group_read(key);
    for (; blocks != 0; blocks &= blocks - 1) {
        settle(std::countr_zero(blocks), key_token, incoming(), value);
    }
    value_key_ = key;
}

[[gnu::always_inline]] inline void Checker::token_taken(std::uint8_t kind) {
    if (kind == scene_tokens::kOpenBrace) {
        ++depth_;
    } else if (kind == scene_tokens::kCloseBrace) {
        --depth_;
        if (group_.active && depth_ <= group_.depth) group_.active = false;
        // The reader told the close of its own blocks; a second camera is the checker's.
        OpenSlot& extra = slots_[kExtraCamera];
        if (extra.open && extra.depth == depth_) {
            OpenSlot& slot = end_slot(kExtraCamera, nullptr);
            slot.if_closed.add(slot.line, slot.column,
                               cat("a second camera block is ignored: only the first (line ",
                                   first_camera_line_, ") counts"),
                               "second camera");
            report_block(kExtraCamera, slot, {});
        }
        if (top_skipping_ && depth_ <= top_skip_depth_) top_skipping_ = false;
    }
    newest_ = (newest_ + 1) & 3;
}

void Checker::feed(std::string_view piece) {
    text_mistakes_.feed(piece);
    shape_.feed(piece, warnings_);
    parser_.feed(piece, *this);
    // Room for the places of the spheres the reader has made room for.
    if (sphere_places_.capacity() < parser_.sphere_capacity()) {
        sphere_places_.reserve(parser_.sphere_capacity());
    }
}

Scene Checker::read_to_end() { return parser_.finish(*this); }

void Checker::group_read(int key) {
    OpenSlot& slot = slots_[group_.slot];
    if (!slot.open || !(kKeyMasks[group_.slot] & bit(key))) return;
    const std::string message = named_group_warning(group_.name, kNouns[group_.slot]);
    if (!message.empty()) {
        slot.if_closed.add(group_.line, group_.column, message, named_group_kind(group_.name));
    }
    group_.active = false;
}

bool Checker::extends_stray(const Token& t, const Token& a) const {
    return t.is(TokKind::kWord) && a.is(TokKind::kWord) && inner_ == stray_.slot &&
           may_be_number(t.text) && !(a.sign_after && t.offset == a.end() + 1) &&
           last_comma_offset_ + 1 != t.offset && quick_number(t.text).has_value();
}

void Checker::settle(int s, const Token& key_token, const Token& t,
                     std::optional<double> value) {
    const int key = key_token.key;
    OpenSlot& slot = slots_[s];
    slot.settled |= bit(key);
    slot.key_line[key] = key_token.line;
    slot.key_column[key] = key_token.column;
    // "<key> =" right before the block's "}" is not a field; the reader drops it.
    const bool ends_block = t.is(TokKind::kClose) && depth_ - 1 == slot.depth;
    if (!ends_block && (!value || !std::isfinite(*value) || !in_range(key, *value))) {
        slot.issues |= bit(key);
        slot.issue[key] = {std::string(t.text), {}, 0, t.line, t.column};
    }
    value_slots_ |= bit(s);
    if (s != inner_) note_nested(s, key, key_token);
}

void Checker::note_nested(int s, int key, const Token& key_token) {
    int nested = -1;
    for (int o = 0; o < kSlotCount; ++o) {
        const OpenSlot& other = slots_[o];
        if (o == s || !other.open || other.depth <= slots_[s].depth) continue;
        if ((o == kExtraCamera ? kCamera : o) == s) continue;
        if (nested < 0 || other.depth < slots_[nested].depth) nested = o;
    }
    if (nested < 0) return;
    const std::string_view keyword = kKeywords[nested == kExtraCamera ? kCamera : nested];
    slots_[s].if_closed.add(
        key_token.line, key_token.column,
        cat("the ", kNouns[s], "'s `", kKeyNames[key], "` is taken from the ", keyword,
            " block nested inside it (line ", slots_[nested].line,
            "): a key counts wherever it stands in the block"));
}

void Checker::check_in_block(Token& t, Token& a, Token& b) {
    if (inner_ == kExtraCamera) return;  // nothing in an ignored camera is read
    // "=", ":" and ";" end no pattern the checker looks for.
    if (t.kind == TokKind::kEquals || t.kind == TokKind::kColon ||
        t.kind == TokKind::kSemicolon) {
        return;
    }
    OpenSlot& in = slots_[inner_];
    const std::string_view keyword = kKeywords[inner_];
    if (t.is(TokKind::kOpen)) {
        if (a.separates() && b.is(TokKind::kWord)) {
            if (b.keyword == inner_) {
                in.if_closed.add(b.line, b.column,
                                 cat("a ", keyword, " block inside a ", keyword,
                                     " block is not read as one of its own: its keys count "
                                     "for the outer block"));
            } else if (b.keyword < 0) {
                if (!group_.active && b.commented == Commented::kNo && !meant_keyword(b.text)) {
                    group_ = {true, std::string(b.text), b.line, b.column, depth_, inner_};
                }
                if (const auto meant = meant_keyword(b.text)) {
                    in.if_closed.add(
                        b.line, b.column,
                        cat("`", b.text, "` is not a block keyword (did you mean `", *meant,
                            "`?): its fields count for the ", keyword, " around it"));
                }
                if (b.commented == Commented::kNo && !b.text.starts_with('_')) {
                    unknown_block(in.if_unclosed, b);
                }
            }
        } else if (a.keyword >= 0 && a.commented == Commented::kNo) {
            in.if_unclosed.add(
                a.line, a.column,
                cat("`", a.text, " {` is not a block: write `", a.text, " = {`"));
        }
        return;
    }
    if (a.separates() && b.is(TokKind::kWord)) {
        field_shape(in, t, a, b);
        return;
    }
    if (!t.is(TokKind::kWord) || !may_be_number(t.text) || a.separates()) return;
    if (a.is(TokKind::kWord) && a.key >= 0 && (kKeyMasks[inner_] & bit(a.key)) &&
        !b.separates()) {
        in.missing_equals.push_back({a.key, std::string(t.text), a.line, a.column});
        return;
    }
    if (a.sign_after && t.offset == a.end() + 1) return;  // told with the word before
    if (!quick_number(t.text)) return;
    if (a.is(TokKind::kWord) && last_comma_offset_ + 1 == t.offset && a.end() + 1 == t.offset &&
        quick_number(a.text)) {
        const std::string written = b.is(TokKind::kEquals) && p3().is(TokKind::kWord)
                                        ? cat("`", p3().text, " = ", a.text, ",", t.text, "`")
                                        : cat("`", a.text, ",", t.text, "`");
        const bool size = b.is(TokKind::kEquals) && p3().is(TokKind::kWord) &&
                          (p3().key == Key::kWidth || p3().key == Key::kHeight);
        const auto digits = [](std::string_view w) {
            return !w.empty() && w.find_first_not_of("0123456789") == std::string_view::npos;
        };
        if (size && digits(a.text) && t.text.size() == 3 && digits(t.text)) {
            in.if_closed.add(
                a.line, a.column,
                cat(written, " has a thousands separator: the reader reads ", a.text,
                    " and ignores `,", t.text, "`; write `", a.text, t.text, "`"),
                "thousands separator");
            return;
        }
        in.if_closed.add(a.line, a.column,
                         cat(written, " has a decimal comma: the reader reads ", a.text,
                             " and ignores `,", t.text, "`; write `", a.text, ".", t.text, "`"),
                         "decimal comma");
        return;
    }
    start_stray(t, a, b);
}

void Checker::field_shape(OpenSlot& in, Token& t, Token& a, Token& b) {
    const std::string_view keyword = kKeywords[inner_];
    const std::string_view value = t.is(TokKind::kWord) ? t.text : std::string_view();
    if (a.is(TokKind::kColon)) {
        // A key the block does not know gets its own name at once, not in a second run.
        const bool known = b.key >= 0 && (kKeyMasks[inner_] & bit(b.key));
        std::string advice = known ? std::string() : synonym_advice(b.text, value);
        if (!known && advice.empty()) {
            std::vector<std::string_view> names;
            for (const Key k : keys_of(inner_)) names.push_back(kKeyNames[k]);
            if (const auto meant = closest_name(b.text, names)) {
                advice = cat("did you mean `", *meant, value.empty() ? "" : " = ", value, "`?");
            }
        }
        if (!advice.empty()) {
            in.if_closed.add(b.line, b.column,
                             cat("`", b.text,
                                 ":` is not read: inside a block a value "
                                 "follows `=`, and `",
                                 b.text, "` is no key of the ", keyword, "; ", advice),
                             cat("colon ", b.text));
            return;
        }
        in.if_closed.add(
            b.line, b.column,
            cat("`", b.text, ":` is not read: inside a block a value follows `=`",
                value.empty() ? std::string() : cat(", as in `", b.text, " = ", value, "`")),
            cat("colon ", b.text));
        return;
    }
    if (t.is(TokKind::kClose) && depth_ - 1 == in.depth) {
        in.if_closed.add(b.line, b.column,
                         cat("`", b.text, " =` has no value before the block ends"));
        return;
    }
    if (b.key < 0 || !(kKeyMasks[inner_] & bit(b.key))) {
        std::string message =
            cat("unknown key `", b.text, "` in a ", keyword, " block is ignored");
        if (const std::string advice = synonym_advice(b.text, value); !advice.empty()) {
            message += "; " + advice;
        } else {
            std::vector<std::string_view> names;
            for (const Key k : keys_of(inner_)) names.push_back(kKeyNames[k]);
            if (const auto meant = closest_name(b.text, names)) {
                message += cat("; did you mean `", *meant, "`?");
            }
        }
        in.if_closed.add(b.line, b.column, std::move(message),
                         cat("unknown ", keyword, " ", b.text));
        return;
    }
    if (in.settled & bit(b.key)) {
        in.if_closed.add(b.line, b.column,
                         cat("this `", b.text, "` is ignored: the first `", b.text,
                             "` in the block (line ", in.key_line[b.key], ") is the one read"),
                         cat("repeated ", b.text));
    }
}

void Checker::start_stray(const Token& t, const Token& a, const Token& b) {
    stray_ = {};
    stray_.active = true;
    stray_.slot = inner_;
    stray_.line = t.line;
    stray_.column = t.column;
    stray_.numbers.emplace_back(t.text);
    stray_.count = 1;
    if (a.is(TokKind::kWord) && b.is(TokKind::kEquals) && p3().is(TokKind::kWord)) {
        stray_.after_key = p3().text;
        stray_.after_value = a.text;
    } else if (a.is(TokKind::kOpen) && b.separates() && p3().is(TokKind::kWord)) {
        stray_.group = p3().text;
    }
}

void Checker::add_stray(const Token& t) {
    ++stray_.count;
    if (stray_.numbers.size() < kShownNumbers) stray_.numbers.emplace_back(t.text);
}

void Checker::flush_stray() {
    if (!stray_.active) return;
    StrayRun run = std::move(stray_);
    stray_ = {};
    std::string numbers;
    for (const std::string& n : run.numbers) numbers += (numbers.empty() ? "" : " ") + n;
    if (run.count > run.numbers.size()) numbers += " ...";
    const auto three = [&run](std::string_view k1, std::string_view k2, std::string_view k3,
                              std::size_t from) {
        return cat("`", k1, " = ", run.numbers[from], " ", k2, " = ", run.numbers[from + 1],
                   " ", k3, " = ", run.numbers[from + 2], "`");
    };
    std::string message;
    const bool colour_group = equals_ignoring_case(run.group, "colour") ||
                              equals_ignoring_case(run.group, "color") ||
                              equals_ignoring_case(run.group, "rgb") || run.group == "material";
    const bool position_group =
        equals_ignoring_case(run.group, "position") || equals_ignoring_case(run.group, "pos") ||
        equals_ignoring_case(run.group, "center") || equals_ignoring_case(run.group, "centre");
    if (!run.after_key.empty()) {
        message = cat("the numbers `", numbers, "` after `", run.after_key, " = ",
                      run.after_value, "` have no key and are ignored");
        if (run.count == 2 && (run.after_key == "r" || run.after_key == "x")) {
            run.numbers.insert(run.numbers.begin(), run.after_value);
            message += "; write " + (run.after_key == "r" ? three("r", "g", "b", 0)
                                                          : three("x", "y", "z", 0));
        }
    } else if (run.count == 3 && (colour_group || position_group)) {
        message = cat("`", run.group, " = { ", numbers,
                      " }` gives numbers without keys, which are ignored; write ",
                      colour_group ? three("r", "g", "b", 0) : three("x", "y", "z", 0));
    } else {
        message = cat("the numbers `", numbers, "` have no key and are ignored");
    }
    OpenSlot& slot = slots_[run.slot];
    if (slot.open)
        slot.if_closed.add(run.line, run.column, std::move(message), "stray numbers");
}

void Checker::unknown_block(WarningList& into, const Token& b) {
    const std::optional<std::string_view> meant = meant_keyword(b.text);
    if (meant && equals_ignoring_case(b.text, *meant)) {
        into.add(b.line, b.column,
                 cat("`", b.text, "` is not a block keyword: keywords are lower case (`",
                     *meant, "`), so the block is ignored"));
    } else if (meant) {
        into.add(b.line, b.column,
                 cat("unknown block `", b.text, "` is ignored; did you mean `", *meant, "`?"));
    } else {
        into.add(
            b.line, b.column,
            cat("unknown block `", b.text, "` is ignored (blocks inside it are still read)"));
    }
}

void Checker::check_top_level(Token& t, Token& a, Token& b) {
    if (top_skipping_) return;
    if (t.is(TokKind::kOpen)) {
        if (a.keyword >= 0 && !a.consumed) {
            if (a.commented == Commented::kNo) {
                warnings_.add(a.line, a.column,
                              cat("`", a.text, " {` is not a block: write `", a.text, " = {`"));
            }
            skip_block();
        } else if (a.separates() && b.is(TokKind::kWord) && b.keyword < 0 && !b.consumed) {
            if (b.commented == Commented::kNo && !b.text.starts_with('_')) {
                unknown_block(warnings_, b);
            }
            skip_block();
        } else if (a.is(TokKind::kWord) && a.text == "light_source" && !a.consumed) {
            if (a.commented == Commented::kNo) {
                warnings_.add(a.line, a.column,
                              "the file looks like a POV-style scene, which the reader "
                              "does not understand, and `light_source { ... }` is not a "
                              "light here: the reader "
                              "ignores it (and without a `point` block it adds its default "
                              "light at (4, 0, 5)); a light is written `point = { x = 1 y "
                              "= 2 z = 3 intensity = 450 }`");
            }
            skip_block();
        }
        return;
    }
    if (!a.separates() || !b.is(TokKind::kWord) || b.consumed || !t.is(TokKind::kWord)) return;
    t.consumed = true;
    if (b.commented != Commented::kNo) return;
    if (a.is(TokKind::kColon) && t.line > b.line) {
        if (!yaml_) {
            warnings_.add(b.line, b.column,
                          cat("the file looks like YAML (`", b.text,
                              ":` with its value on the next line), which the reader does not "
                              "understand: write blocks such as `",
                              b.text, " = { width = 640 }`"));
        }
        yaml_ = true;
        return;
    }
    if (yaml_ && a.is(TokKind::kColon)) return;
    if (shape_.ini()) return;  // the INI warning covers its `key = value` lines
    warnings_.add(
        b.line, b.column,
        cat("`", b.text, " ", a.text, " ", t.text, "` stands outside any block and is ignored"),
        "outside any block");
}

void Checker::skip_block() {
    top_skipping_ = true;
    top_skip_depth_ = depth_;
}

}  // namespace tavelorn::scene_checker
