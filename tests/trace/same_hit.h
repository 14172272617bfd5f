#pragma once

#include <optional>

#include "support/same_bits.h"
#include "trace/picture/intersect.h"

namespace tavelorn::testing {

// Both no hit, or the same hit to the bit: distance, point, normal and material.
inline bool same_hit(const std::optional<HitRecord>& a, const std::optional<HitRecord>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    const Material& m = a->material;
    const Material& n = b->material;
    return same_bits(a->distance, b->distance) && same_bits(a->point, b->point) &&
           same_bits(a->normal, b->normal) && same_bits(m.color, n.color) &&
           same_bits(m.reflectivity, n.reflectivity) && same_bits(m.specular, n.specular) &&
           same_bits(m.shininess, n.shininess);
}

}  // namespace tavelorn::testing
