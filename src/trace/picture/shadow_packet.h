#pragma once

#include <cstddef>
#include <cstdint>

#include "geometry/vec3.h"
#include "trace/picture/ray.h"

namespace tavelorn {

// The most shadow rays one packet holds: one bit each in a 32-bit mask.
inline constexpr std::size_t kShadowPacket = 32;

// Shadow rays that share their origin (the offset origin of one hit point), each with its
// own direction and its own limit: ray i is blocked when some hit along it lies nearer
// than limit[i]. What depends on the origin alone is then worked out once for them all.
// Every slot starts at zero, so that queries may read rays four at a time whatever
// their mask.
struct ShadowPacket {
    Vec3 origin;
    alignas(32) double dx[kShadowPacket] = {};
    alignas(32) double dy[kShadowPacket] = {};
    alignas(32) double dz[kShadowPacket] = {};
    alignas(32) double limit[kShadowPacket] = {};

    Ray ray(std::size_t i) const { return Ray{origin, {dx[i], dy[i], dz[i]}}; }
};

// The most shadow rays a few-ray query holds: the lights of one set-up block.
inline constexpr std::size_t kFewShadowRays = 8;

// A few shadow rays from one origin (the offset origin of one hit point), each with its own
// direction and limit, as for a scene of a handful of lights. The queries read only the
// rays their mask names, so the slots are left uninitialised: set up per hit point, the
// packet costs no more than the rays written into it.
struct FewShadowRays {
    Vec3 origin;
    double dx[kFewShadowRays];
    double dy[kFewShadowRays];
    double dz[kFewShadowRays];
    double limit[kFewShadowRays];

    Ray ray(std::size_t i) const { return Ray{origin, {dx[i], dy[i], dz[i]}}; }
};

// Bit i of a packet mask stands for ray i.
inline constexpr std::uint32_t packet_bit(std::size_t i) { return std::uint32_t{1} << i; }

}  // namespace tavelorn
