// The checker's blocks: opened and closed as the reader does, each record built with the
// reader's builders, and the warnings about the fields of one block.

#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "scene/checker/scene_checker.h"
#include "scene/format/quick_number.h"

namespace tavelorn::scene_checker {

void Checker::block_opened(scene_format::Keyword keyword) { open_slot(keyword, keyword); }

void Checker::nested_block(scene_format::Keyword keyword) { ++slots_[keyword].hidden; }

void Checker::second_camera() {
    if (slots_[kExtraCamera].open) {
        ++slots_[kExtraCamera].hidden;
        return;
    }
    open_slot(kExtraCamera, kCamera);
}

void Checker::open_slot(int s, int keyword) {
    const Token& k = p2();  // the keyword before its ":" or "=" and this "{"
    OpenSlot& slot = slots_[s];
    slot.open = true;
    slot.depth = depth_;
    slot.settled = 0;
    slot.numbers = 0;
    slot.issues = 0;
    slot.missing_equals.clear();
    slot.line = k.line;
    slot.column = k.column;
    slot.hidden = 0;
    slot.if_closed.clear();
    slot.if_unclosed.clear();
    open_ |= bit(s);
    inner_ = s;
    if (k.commented == Commented::kBlockComment) {
        slot.if_closed.add(k.line, k.column,
                           cat("this ", kKeywords[keyword],
                               " block is read although it stands inside `/* */` (opened on "
                               "line ",
                               block_comment_line_,
                               "): scene files have no comments; to switch a block off, "
                               "rename its keyword, e.g. `_",
                               kKeywords[keyword], " = {`"),
                           "block comment");
    } else if (k.commented != Commented::kNo) {
        slot.if_closed.add(k.line, k.column,
                           cat("this ", kKeywords[keyword], " block is read although `",
                               k.commented == Commented::kHash ? "#" : "//",
                               "` comes before it on its line: scene files have no comments; "
                               "to switch a block off, rename its keyword, e.g. `_",
                               kKeywords[keyword], " = {`"));
    }
}

OpenSlot& Checker::end_slot(int s, const SceneParser::OpenBlock* block) {
    flush_stray();
    OpenSlot& slot = slots_[s];
    slot.open = false;
    open_ &= ~bit(s);
    inner_ = -1;
    for (int o = 0; o < kSlotCount; ++o) {
        if (slots_[o].open && (inner_ < 0 || slots_[o].depth > slots_[inner_].depth))
            inner_ = o;
    }
    if (block != nullptr) {
        slot.numbers = block->numbers;
        slot.values = block->values;
    }
    return slot;
}

void Checker::block_closed(scene_format::Keyword keyword, const SceneParser::OpenBlock& block,
                           const Camera& camera) {
    OpenSlot& slot = end_slot(keyword, &block);
    camera_found_ = true;
    camera_line_ = slot.line;
    camera_column_ = slot.column;
    if (slot.settled & bit(Key::kWidth)) {
        camera_line_ = slot.key_line[Key::kWidth];
        camera_column_ = slot.key_column[Key::kWidth];
    }
    first_camera_line_ = slot.line;
    std::array<double, kKeyCount> used{};
    used[Key::kWidth] = static_cast<double>(camera.width);
    used[Key::kHeight] = static_cast<double>(camera.height);
    used[Key::kFieldOfView] = camera.field_of_view;
    set_position(used, camera.position);
    report_block(keyword, slot, used);
}

void Checker::block_closed(scene_format::Keyword keyword, const SceneParser::OpenBlock& block,
                           const Sphere& sphere) {
    OpenSlot& slot = end_slot(keyword, &block);
    sphere_places_.push_back({slot.line, slot.column});
    std::array<double, kKeyCount> used{};
    set_position(used, sphere.center);
    used[Key::kRadius] = sphere.radius;
    set_material(used, sphere.material);
    report_block(keyword, slot, used);
}

void Checker::block_closed(scene_format::Keyword keyword, const SceneParser::OpenBlock& block,
                           const Plane& plane) {
    OpenSlot& slot = end_slot(keyword, &block);
    plane_places_.push_back({slot.line, slot.column});
    std::array<double, kKeyCount> used{};
    set_position(used, plane.point);
    used[Key::kNormalX] = plane.normal.x;
    used[Key::kNormalY] = plane.normal.y;
    used[Key::kNormalZ] = plane.normal.z;
    set_material(used, plane.material);
    report_block(keyword, slot, used);
}

void Checker::block_closed(scene_format::Keyword keyword, const SceneParser::OpenBlock& block,
                           const PointLight& light) {
    OpenSlot& slot = end_slot(keyword, &block);
    light_places_.push_back({slot.line, slot.column});
    std::array<double, kKeyCount> used{};
    set_position(used, light.position);
    used[Key::kIntensity] = light.intensity;
    used[Key::kRed] = light.color.x;
    used[Key::kGreen] = light.color.y;
    used[Key::kBlue] = light.color.z;
    report_block(keyword, slot, used);
}

void Checker::report_block(int s, OpenSlot& slot, const std::array<double, kKeyCount>& used) {
    if (s != kExtraCamera) check_fields(s, slot, used);
    if (s == kSphere || s == kPlane || s == kPoint) {
        colour_scale_.note(colour_fields(s, slot), slot.if_closed);
    }
    warnings_.merge(slot.if_closed);
    slot.if_unclosed.clear();
}

ColourFields Checker::colour_fields(int s, const OpenSlot& slot) {
    ColourFields fields;
    fields.noun = kNouns[s];
    const std::array<int, 3> keys = {Key::kRed, Key::kGreen, Key::kBlue};
    for (std::size_t c = 0; c < 3; ++c) {
        const int key = keys[c];
        fields.set[c] = (slot.numbers & bit(key)) != 0;
        fields.value[c] = slot.values[key];
        fields.line[c] = slot.key_line[key];
        fields.column[c] = slot.key_column[key];
    }
    fields.sphere_radius_set = s != kSphere || (slot.settled & bit(Key::kRadius)) != 0;
    return fields;
}

void Checker::set_position(std::array<double, kKeyCount>& used, Vec3 v) {
    used[Key::kX] = v.x;
    used[Key::kY] = v.y;
    used[Key::kZ] = v.z;
}

void Checker::set_material(std::array<double, kKeyCount>& used, const Material& m) {
    used[Key::kRed] = m.color.x;
    used[Key::kGreen] = m.color.y;
    used[Key::kBlue] = m.color.z;
    used[Key::kReflection] = m.reflectivity;
    used[Key::kReflectivity] = m.reflectivity;
    used[Key::kSpecular] = m.specular;
    used[Key::kShininess] = m.shininess;
}

std::string Checker::used_text(int key, double used) {
    if (key == Key::kWidth || key == Key::kHeight) {
        return std::to_string(to_pixel_count(used));
    }
    if (is_colour_key(key)) return show_number(used * scene_format::kColorScale);
    return show_number(used);
}

void Checker::check_fields(int s, OpenSlot& slot, const std::array<double, kKeyCount>& used) {
    const std::string_view noun = kNouns[s];
    WarningList& out = slot.if_closed;
    for (const Key key : keys_of(s)) {
        if (!(slot.settled & bit(key))) continue;
        const std::string_view name = kKeyNames[key];
        if (key == Key::kReflection && (slot.numbers & bit(Key::kReflectivity))) {
            out.add(slot.key_line[key], slot.key_column[key],
                    cat("`reflection` is ignored: `reflectivity` (line ",
                        slot.key_line[Key::kReflectivity], ") wins"));
            continue;
        }
        if (!(slot.issues & bit(key))) continue;
        // Quoted in short: a value may be megabytes long.
        FieldIssue issue = slot.issue[key];
        issue.value = short_quote(issue.value);
        issue.continuation = short_quote(issue.continuation);
        const std::string shown = used_text(key, used[key]);
        if (!(slot.numbers & bit(key))) {
            not_a_number(out, noun, key, issue, used[key], shown);
            continue;
        }
        const double file = slot.values[key];
        const bool corrected =
            range_of(key).pixels
                ? !in_range(key, file)
                : !range_of(key).text.empty() &&
                      !(file == used[key] || (std::isnan(file) && std::isnan(used[key])));
        if (corrected) {
            out.add(issue.line, issue.column,
                    cat("`", name, " = ", issue.value, "` is out of range (",
                        range_of(key).text, "): the reader uses ", shown),
                    cat("range ", noun, " ", name, " ", issue.value), used[key]);
        } else if (!std::isfinite(used[key])) {
            out.add(
                issue.line, issue.column,
                cat("`", name, " = ", issue.value, "` is not a finite number: the reader uses ",
                    shown, ", so ", non_finite_effect(s, key)),
                cat("non-finite ", noun, " ", name), used[key]);
        }
        if (issue.sign != 0) {
            const std::string written =
                cat(issue.value, std::string(1, issue.sign), issue.continuation);
            out.add(
                issue.line, issue.column,
                cat("a sign ends a word, so `", name, " = ", written, "` is read as ", shown),
                cat("sign ", name, " ", written));
        }
    }
    for (MissingEquals m : slot.missing_equals) {
        m.value = short_quote(m.value);
        out.add(m.line, m.column,
                cat("`", kKeyNames[m.key], " ", m.value,
                    "` is not read: a value follows `=`; write `", kKeyNames[m.key], " = ",
                    m.value, "` (the ", noun, "'s ", kKeyNames[m.key], " is ",
                    used_text(m.key, used[m.key]), ")"),
                cat("missing = ", kKeyNames[m.key]));
    }
    if (s == kSphere || s == kPlane || s == kPoint) check_colour_scale(s, slot);
    if (s == kPlane) check_normal(slot, used);
}

std::string Checker::non_finite_effect(int s, int key) {
    if (s == kCamera)
        return "no ray the camera casts can be traced and the picture comes out black";
    if (s == kPoint)
        return "the light's shading cannot be computed and what it lights comes out black";
    if (key == Key::kRadius)
        return "the sphere cannot be intersected properly and drawing it fails";
    return cat("the ", kNouns[s], " cannot be placed and is not drawn properly");
}

void Checker::not_a_number(WarningList& out, std::string_view noun, int key,
                           const FieldIssue& issue, double used, const std::string& shown) {
    const std::string_view name = kKeyNames[key];
    const std::string& word = issue.value;
    if (issue.sign != 0 && word.size() >= 2 && (word.back() == 'e' || word.back() == 'E') &&
        quick_number(std::string_view(word).substr(0, word.size() - 1))) {
        std::size_t digits = 0;
        while (digits < issue.continuation.size() && issue.continuation[digits] >= '0' &&
               issue.continuation[digits] <= '9') {
            ++digits;
        }
        const std::string written =
            cat(word, std::string(1, issue.sign), issue.continuation.substr(0, digits));
        std::string hint;
        double meant = 0.0;
        const auto [end, error] =
            std::from_chars(written.data(), written.data() + written.size(), meant);
        if (error == std::errc() && end == written.data() + written.size()) {
            hint = cat("; write ", show_fixed(meant), " instead");
        }
        out.add(issue.line, issue.column,
                cat("`", name, " = ", written,
                    "` is not a number: an exponent cannot carry a sign (the word ends at `",
                    word, "`), so the ", noun, "'s ", name, " keeps its default ", shown, hint),
                cat("signed exponent ", name, " ", written), used);
        return;
    }
    out.add(issue.line, issue.column,
            cat("`", name, " = ", word, "` is not a number, so the ", noun, "'s ", name,
                " keeps its default ", shown),
            cat("not a number ", noun, " ", name, " ", word), used);
}

void Checker::check_colour_scale(int s, const OpenSlot& slot) {
    constexpr std::uint32_t kColour = bit(Key::kRed) | bit(Key::kGreen) | bit(Key::kBlue);
    if ((slot.numbers & kColour) != kColour) return;
    const double r = slot.values[Key::kRed];
    const double g = slot.values[Key::kGreen];
    const double b = slot.values[Key::kBlue];
    const auto unit = [](double v) { return v >= 0.0 && v <= 1.0; };
    // Whole numbers 0 and 1 may well be meant on the colour scale; a fraction is not.
    const auto fraction = [](double v) { return v > 0.0 && v < 1.0; };
    if (!unit(r) || !unit(g) || !unit(b) || !(fraction(r) || fraction(g) || fraction(b))) {
        return;
    }
    int first = Key::kRed;
    for (const int k : {Key::kGreen, Key::kBlue}) {
        if (std::pair(slot.key_line[k], slot.key_column[k]) <
            std::pair(slot.key_line[first], slot.key_column[first])) {
            first = k;
        }
    }
    const auto scaled = [](double v) { return show_number(std::round(v * 255.0)); };
    slots_warning(
        slot, slot.key_line[first], slot.key_column[first],
        cat("colours go from ", scene_format::kColorRange.text, ", so the ", kNouns[s],
            "'s `r = ", show_number(r), " g = ", show_number(g), " b = ", show_number(b),
            "` is almost black; for those fractions of full colour write `r = ", scaled(r),
            " g = ", scaled(g), " b = ", scaled(b), "`"),
        "colour scale");
}

void Checker::check_normal(const OpenSlot& slot, const std::array<double, kKeyCount>& used) {
    const Vec3 n{used[Key::kNormalX], used[Key::kNormalY], used[Key::kNormalZ]};
    if (n == Vec3{}) {
        slots_warning(slot, slot.line, slot.column,
                      "the plane's normal (normal_x, normal_y, normal_z) has no length, so the "
                      "plane is never hit",
                      "zero normal");
        return;
    }
    if (slot.numbers & bit(Key::kNormalZ)) return;
    std::string given;
    std::size_t line = 0;
    std::size_t column = 0;
    for (const int k : {Key::kNormalX, Key::kNormalY}) {
        if (!(slot.numbers & bit(k)) || slot.values[k] == 0.0) continue;
        given +=
            cat(given.empty() ? "" : " ", kKeyNames[k], " = ", show_number(slot.values[k]));
        if (line == 0) {
            line = slot.key_line[k];
            column = slot.key_column[k];
        }
    }
    if (given.empty()) return;
    const FileValue zero = 0.0;
    const Vec3 written{slot.numbers & bit(Key::kNormalX) ? slot.values[Key::kNormalX] : 0.0,
                       slot.numbers & bit(Key::kNormalY) ? slot.values[Key::kNormalY] : 0.0,
                       *zero};
    slots_warning(slot, line, column,
                  cat("the plane gives `", given,
                      "` but no `normal_z`, which keeps its default 1: the normal is ",
                      show_point(Vec3{written.x, written.y, 1.0}),
                      " before scaling, so the plane is tilted; add `normal_z = 0` for ",
                      show_point(written)),
                  "partial normal");
}

void Checker::slots_warning(const OpenSlot& slot, std::size_t line, std::size_t column,
                            std::string message, std::string group) {
    const_cast<OpenSlot&>(slot).if_closed.add(line, column, std::move(message),
                                              std::move(group));
}

void Checker::report_unclosed(int s) {
    OpenSlot& slot = slots_[s];
    const std::string_view keyword = kKeywords[s == kExtraCamera ? kCamera : s];
    std::string message = cat("unclosed ", keyword,
                              " block: no `}` closes the `{` opened here, so the reader "
                              "ignores this block");
    if (slot.hidden > 0) {
        message += cat(" and the ", slot.hidden, " later ", keyword,
                       slot.hidden == 1 ? " block" : " blocks", " after it");
    }
    if (s == kCamera) {
        message +=
            cat("; the camera keeps its defaults (", show_number(scene_format::kDefaultWidth),
                " x ", show_number(scene_format::kDefaultHeight), " pixels)");
    }
    warnings_.add(slot.line, slot.column, std::move(message));
    warnings_.merge(slot.if_unclosed);
    slot.open = false;
}

}  // namespace tavelorn::scene_checker
