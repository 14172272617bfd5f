#pragma once

#include <string>
#include <string_view>

namespace tavelorn {

// The warning for `name = { ... }` inside a block of noun: the reader has no nested groups
// and takes the keys inside as the block's own. Names that stand for a field (normal,
// look_at, position, centre, colour) say what that did instead and how to write it;
// `material`, whose keys are the block's own in meaning too, is read as meant and gets
// nothing (empty).
std::string named_group_warning(std::string_view name, std::string_view noun);

// The group under which repeats of that warning are counted: one per named kind, one for
// all other names.
std::string named_group_kind(std::string_view name);

}  // namespace tavelorn
