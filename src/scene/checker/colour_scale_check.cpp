#include "scene/checker/colour_scale_check.h"

#include <string>

#include "scene/format/check_wording.h"
#include "scene/format/scene_format.h"

namespace tavelorn {
namespace {

constexpr std::array<std::string_view, 3> kChannels = {"r", "g", "b"};

bool zero_or_one(double v) { return v == 0.0 || v == 1.0; }

// The place of the block's first colour key.
std::size_t first_channel(const ColourFields& f) {
    std::size_t first = 3;
    for (std::size_t c = 0; c < 3; ++c) {
        if (!f.set[c]) continue;
        if (first == 3 ||
            std::pair(f.line[c], f.column[c]) < std::pair(f.line[first], f.column[first])) {
            first = c;
        }
    }
    return first;
}

// A value more likely a radius than a red level: a fraction, or a small whole number
// other than 1 (the default radius) that as red would be nearly black.
bool radius_like(double v) {
    constexpr double kLargestRadiusLike = 10.0;
    if (!(v > 0.0) || v > kLargestRadiusLike) return false;
    return v != 1.0;
}

}  // namespace

void ColourScaleCheck::note(const ColourFields& f, WarningList& block_warnings) {
    const std::size_t first = first_channel(f);
    if (first == 3) return;

    if (!f.sphere_radius_set && f.set[0] && !f.set[1] && !f.set[2] && radius_like(f.value[0])) {
        const std::string value = show_number(f.value[0]);
        block_warnings.add(
            f.line[0], f.column[0],
            cat("`r = ", value,
                "` sets the sphere's red channel, not its radius: this sphere sets no "
                "`radius`, so it keeps radius 1; for the radius write `radius = ",
                value, "`"),
            "red for radius");
    }

    bool whole_unit = true;
    bool one = false;
    for (std::size_t c = 0; c < 3; ++c) {
        if (!f.set[c]) continue;
        whole_unit = whole_unit && zero_or_one(f.value[c]);
        one = one || f.value[c] == 1.0;
    }
    all_whole_unit_ = all_whole_unit_ && whole_unit;
    if (one && first_line_ == 0) {
        first_line_ = f.line[first];
        first_column_ = f.column[first];
    }
    any_one_ = any_one_ || one;
    if (!(f.set[0] && f.set[1] && f.set[2] && whole_unit && one)) return;
    std::string written;
    std::string meant;
    for (std::size_t c = 0; c < 3; ++c) {
        const std::string_view gap = c == 0 ? "" : " ";
        written += cat(gap, kChannels[c], " = ", show_number(f.value[c]));
        meant += cat(gap, kChannels[c], " = ", show_number(f.value[c] * 255.0));
    }
    block_warnings.add(
        f.line[first], f.column[first],
        cat("colours go from ", scene_format::kColorRange.text, ", so the ", f.noun, "'s `",
            written, "` is almost black; if 1 means full colour, write `", meant, "`"),
        cat("whole colour scale ", f.noun));
    told_ = true;
}

void ColourScaleCheck::finish(WarningList& into) {
    if (told_ || !all_whole_unit_ || !any_one_) return;
    into.add(first_line_, first_column_,
             cat("every colour in the scene is 0 or 1: colours go from ",
                 scene_format::kColorRange.text,
                 ", so those set to 1 are almost black; if 1 means full colour, write 255"),
             "whole colour scale");
}

}  // namespace tavelorn
