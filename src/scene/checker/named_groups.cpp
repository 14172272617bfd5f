#include "scene/checker/named_groups.h"

#include <initializer_list>

#include "scene/format/check_wording.h"

namespace tavelorn {
namespace {

enum class Meaning { kNormal, kAim, kPosition, kColour, kMaterial, kOther };

Meaning meaning_of(std::string_view name) {
    const auto any = [&](std::initializer_list<std::string_view> names) {
        for (const std::string_view n : names) {
            if (equals_ignoring_case(name, n)) return true;
        }
        return false;
    };
    if (any({"normal"})) return Meaning::kNormal;
    if (any({"look_at", "lookat", "target"})) return Meaning::kAim;
    if (any({"position", "pos", "center", "centre", "location"})) return Meaning::kPosition;
    if (any({"color", "colour", "rgb"})) return Meaning::kColour;
    if (any({"material"})) return Meaning::kMaterial;
    return Meaning::kOther;
}

}  // namespace

std::string named_group_warning(std::string_view name, std::string_view noun) {
    const std::string group = cat("`", name, " = { ... }`");
    switch (meaning_of(name)) {
        case Meaning::kNormal:
            return cat(group,
                       " is not read as a normal: the reader has no nested groups and "
                       "takes the `x`, `y` and `z` inside as the ",
                       noun,
                       "'s own, which moves it; write `normal_x = ... normal_y = ... "
                       "normal_z = ...` in the ",
                       noun, " block itself");
        case Meaning::kAim:
            return cat(group,
                       " does not aim the camera: the reader has no nested groups and "
                       "takes the `x`, `y` and `z` inside as the ",
                       noun,
                       "'s own, which moves it; the camera always looks along +x, so delete "
                       "the group and place the scene in front of the camera");
        case Meaning::kPosition:
            return cat(group,
                       " is not a group the reader knows: it takes the keys inside as "
                       "the ",
                       noun, "'s own `x`, `y` and `z`; write them in the ", noun,
                       " block itself, as in `x = 1 y = 2 z = 3`");
        case Meaning::kColour:
            return cat(group,
                       " is not a group the reader knows: it takes the keys inside as "
                       "the ",
                       noun, "'s own `r`, `g` and `b`; write them in the ", noun,
                       " block itself, as in `r = 255 g = 128 b = 0`");
        case Meaning::kMaterial:
            return {};
        case Meaning::kOther:
            break;
    }
    return cat(group,
               " is not a group the reader knows: it has no nested groups and takes "
               "every key inside as the ",
               noun, "'s own; write them in the ", noun, " block itself");
}

std::string named_group_kind(std::string_view name) {
    const Meaning meaning = meaning_of(name);
    if (meaning == Meaning::kOther) return "named group";
    return cat("named group ", static_cast<std::size_t>(meaning));
}

}  // namespace tavelorn
