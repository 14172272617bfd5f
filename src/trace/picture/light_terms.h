#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "geometry/vec3.h"
#include "scene/scene.h"

namespace tavelorn {

namespace shading {

// Squared light distances are raised to this floor, for falloff and direction alike.
inline constexpr double kLightDistanceFloor = 1.0;
inline constexpr double kFalloffCap = 1.5;
// A blocker counts only if it is nearer than the light by more than this.
inline constexpr double kShadowTolerance = 0.0001;

}  // namespace shading

// The lights worked on together by one call of light_terms.
inline constexpr std::size_t kLightBlock = 8;

// Light positions and intensities one array per field, padded with dark lights at the
// origin to a whole number of blocks, so that a block is read in straight loads.
struct LightArrays {
    std::vector<double> x, y, z, intensity;
    // Whether light_terms may run four lights at a time (AVX2).
    bool four_lanes = false;

    LightArrays() = default;
    LightArrays(std::span<const PointLight> lights, bool four_lanes);
};

// What one light contributes at one hit point before its shadow query and its highlight,
// for the lights first .. first + kLightBlock - 1, one array per field.
struct LightTerms {
    // The unit direction to the light (shorter for a light closer than one unit).
    double ld_x[kLightBlock], ld_y[kLightBlock], ld_z[kLightBlock];
    // The distance below which a hit blocks the light.
    double unblocked_limit[kLightBlock];
    // The falloff, capped, and the Lambert factor, raised to +0 when not positive.
    double falloff[kLightBlock];
    double diff[kLightBlock];
    // The dot of the normalised mirror direction with the negated view direction,
    // raised to +0 when not positive.
    double sd[kLightBlock];
};

// Fills lanes 0 .. count - 1 of terms for the lights first .. first + count - 1 (first a
// multiple of kLightBlock, count at most kLightBlock), at point with the given normal,
// seen along view_direction; the other lanes are left as they are or filled with the
// padding's dark lights. Four lanes run, lane by lane, the very IEEE operations of the
// one-light formula in the same order, so both ways give the same bits. A lone light
// runs the one-light formula: four lanes cost it as much as four lights.
void light_terms(const LightArrays& lights, std::size_t first, std::size_t count, Vec3 point,
                 Vec3 normal, Vec3 view_direction, LightTerms& terms);

// Four hit points side by side: positions, normals and view directions.
struct HitPoints {
    double px[4], py[4], pz[4];
    double nx[4], ny[4], nz[4];
    double vx[4], vy[4], vz[4];
};

// Fills lanes 0 .. 3 of terms for the one light at index light, lane j at hit point j:
// for the hits of four camera rays in a scene of one light, where four lights at one
// point would leave three lanes idle. The same bits as the one-light formula.
void light_terms_four_points(const LightArrays& lights, std::size_t light,
                             const HitPoints& hits, LightTerms& terms);

// The one-light formula for lane j of terms, whatever the lane width: the definition the
// four-lane form follows.
void light_terms_one(const LightArrays& lights, std::size_t light, Vec3 point, Vec3 normal,
                     Vec3 view_direction, LightTerms& terms, std::size_t j);

}  // namespace tavelorn
