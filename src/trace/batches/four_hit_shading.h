#pragma once

#include <cstddef>

#include "geometry/vec3.h"
#include "trace/accelerated_scene.h"
#include "trace/picture/intersect.h"
#include "trace/picture/light_terms.h"
#include "trace/picture/shading.h"

namespace tavelorn {

// The most lights shaded for four hits at a time: from kMinPacketLights on, the shadow rays
// of one hit are asked together instead.
inline constexpr std::size_t kMaxFourHitLights = shading::kMinPacketLights - 1;

// Whether local_colours_of_four serves memo's scene: few shading lights, whose set-up runs
// four lanes.
bool shades_four_hits(const ShadowMemo& memo);

// Lane lane of points: hit's point and normal, seen along view.
void set_hit_point(HitPoints& points, std::size_t lane, const HitRecord& hit, Vec3 view);

// shading::local_colour(memo, views[i], *hits[i], shading::offset_origin(*hits[i])) into
// locals[i] for each i below count (at most four), bit for bit: each light's set-up runs
// for the four hits at once, the shadow rays of all of them are asked four at a time (rays
// from origins of their own), deciding each light as add_light_terms does, and each hit's
// sums are formed light by light in list order.
void local_colours_of_four(const ShadowMemo& memo, const HitRecord* const hits[4],
                           const Vec3 views[4], std::size_t count, Vec3 locals[4]);

}  // namespace tavelorn
