// The per-light set-up of the shader: the four-lane form against the one-light formula,
// bit for bit, and the formula itself against values worked out by hand.

#include "trace/picture/light_terms.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/same_bits.h"
#include "trace/lanes/lane_support.h"
#include "trace/picture/shading.h"

namespace tavelorn {
namespace {

using testing::same_bits;

struct HitCase {
    const char* name;
    Vec3 point;
    Vec3 normal;
    Vec3 view;
};

const HitCase kHits[] = {
    {"floor seen from above", {0.0, 0.0, 0.0}, {0.0, 0.0, 1.0}, {0.6, 0.0, -0.8}},
    {"tilted normal", {1.5, -2.25, 0.75}, {0.48, -0.6, 0.64}, {-0.36, 0.48, -0.8}},
    {"far from the origin", {1e6, -3e5, 2e4}, {0.0, 1.0, 0.0}, {0.0, -1.0, 0.0}},
    {"grazing view", {0.1, 0.2, 0.3}, {1.0, 0.0, 0.0}, {0.0, 0.6, 0.8}},
};

// Lights at every edge of the formula: closer than one unit (distance floor), on the hit
// point itself (zero direction, degenerate mirror), behind the surface, in the mirror
// direction, bright enough for the falloff cap, dark, and far away; then many at no
// special place.
std::vector<PointLight> edge_lights(Vec3 point) {
    std::vector<PointLight> lights;
    const Vec3 offsets[] = {{0.0, 0.0, 2.0},  {0.0, 0.0, 0.5},   {0.0, 0.0, 0.0},
                            {0.0, 0.0, -3.0}, {-6.0, 0.0, 8.0},  {0.3, -0.4, 0.2},
                            {1e3, 2e3, -5e2}, {-0.25, 0.5, 1.0}, {7.0, 7.0, 7.0},
                            {1e-9, 0.0, 0.0}, {0.0, -2.0, 0.0},  {3.0, 4.0, 0.0},
                            {-1.0, 1.0, -1.0}};
    const double intensities[] = {1.0, 0.0, 5000.0, 0.25, 37.5};
    for (std::size_t i = 0; i < std::size(offsets); ++i) {
        lights.push_back(
            PointLight{add(point, offsets[i]), intensities[i % 5], {1.0, 1.0, 1.0}});
    }
    // And lights in no special place, where every rounding step shows in the bits.
    for (int i = 0; i < 19; ++i) {
        const double k = i;
        const Vec3 offset{0.1 * k * k - 3.3, 1.7 - 0.37 * k, 0.9 + 0.29 * k - 0.013 * k * k};
        lights.push_back(PointLight{add(point, offset), 0.7 + 3.1 * k, {1.0, 1.0, 1.0}});
    }
    return lights;
}

TEST(LightTerms, FourLanesGiveTheOneLightFormulasBits) {
    if (!four_lane_supported()) GTEST_SKIP() << "no four-lane code on this processor";
    for (const HitCase& c : kHits) {
        const std::vector<PointLight> lights = edge_lights(c.point);
        const LightArrays four(lights, true);
        const LightArrays one(lights, false);
        // Every count of lights a block can hold: a lone light, a lane group cut short and
        // a group followed by a lone light each take their own path through the lanes.
        for (std::size_t first = 0; first < lights.size(); first += kLightBlock) {
            for (std::size_t count = 1; count <= kLightBlock && first + count <= lights.size();
                 ++count) {
                // A lane the call fails to fill keeps this NaN pattern and shows.
                LightTerms wide;
                std::memset(&wide, 0xff, sizeof wide);
                light_terms(four, first, count, c.point, c.normal, c.view, wide);
                for (std::size_t j = 0; j < count; ++j) {
                    LightTerms plain;
                    light_terms_one(one, first + j, c.point, c.normal, c.view, plain, j);
                    const struct {
                        const char* field;
                        double wide;
                        double plain;
                    } fields[] = {
                        {"ld.x", wide.ld_x[j], plain.ld_x[j]},
                        {"ld.y", wide.ld_y[j], plain.ld_y[j]},
                        {"ld.z", wide.ld_z[j], plain.ld_z[j]},
                        {"unblocked limit", wide.unblocked_limit[j], plain.unblocked_limit[j]},
                        {"falloff", wide.falloff[j], plain.falloff[j]},
                        {"diff", wide.diff[j], plain.diff[j]},
                        {"sd", wide.sd[j], plain.sd[j]},
                    };
                    for (const auto& f : fields) {
                        EXPECT_TRUE(same_bits(f.wide, f.plain))
                            << c.name << ", " << count << " lights from " << first << ", light "
                            << first + j << ", " << f.field << ": " << f.wide << " vs "
                            << f.plain;
                    }
                }
            }
        }
    }
}

// One light at four hit points, lane j at hit j, against the one-light formula there.
TEST(LightTerms, FourPointsGiveTheOneLightFormulasBits) {
    static_assert(std::size(kHits) == 4);
    for (const bool four_lanes : {true, false}) {
        if (four_lanes && !four_lane_supported()) continue;
        const std::vector<PointLight> lights = edge_lights(kHits[1].point);
        const LightArrays arrays(lights, four_lanes);
        const LightArrays one(lights, false);
        HitPoints points;
        for (std::size_t j = 0; j < 4; ++j) {
            points.px[j] = kHits[j].point.x;
            points.py[j] = kHits[j].point.y;
            points.pz[j] = kHits[j].point.z;
            points.nx[j] = kHits[j].normal.x;
            points.ny[j] = kHits[j].normal.y;
            points.nz[j] = kHits[j].normal.z;
            points.vx[j] = kHits[j].view.x;
            points.vy[j] = kHits[j].view.y;
            points.vz[j] = kHits[j].view.z;
        }
        for (std::size_t light = 0; light < lights.size(); ++light) {
            LightTerms wide;
            light_terms_four_points(arrays, light, points, wide);
            for (std::size_t j = 0; j < 4; ++j) {
                LightTerms plain;
                light_terms_one(one, light, kHits[j].point, kHits[j].normal, kHits[j].view,
                                plain, j);
                const struct {
                    const char* field;
                    double wide;
                    double plain;
                } fields[] = {
                    {"ld.x", wide.ld_x[j], plain.ld_x[j]},
                    {"ld.y", wide.ld_y[j], plain.ld_y[j]},
                    {"ld.z", wide.ld_z[j], plain.ld_z[j]},
                    {"unblocked limit", wide.unblocked_limit[j], plain.unblocked_limit[j]},
                    {"falloff", wide.falloff[j], plain.falloff[j]},
                    {"diff", wide.diff[j], plain.diff[j]},
                    {"sd", wide.sd[j], plain.sd[j]},
                };
                for (const auto& f : fields) {
                    EXPECT_TRUE(same_bits(f.wide, f.plain))
                        << (four_lanes ? "four lanes, " : "one lane, ") << kHits[j].name
                        << ", light " << light << ", " << f.field << ": " << f.wide << " vs "
                        << f.plain;
                }
            }
        }
    }
}

// Values exact in binary, so the expected numbers are the formula's to the bit.
TEST(LightTerms, OneLightFormulaMatchesHandWorkedValues) {
    struct Case {
        const char* name;
        PointLight light;
        double ld_x, ld_y, ld_z, limit, falloff, diff, sd;
    };
    const Vec3 point{0.0, 0.0, 0.0};
    const Vec3 normal{0.0, 0.0, 1.0};
    const Vec3 view{0.0, 0.0, -1.0};  // straight down onto the floor
    const double tol = shading::kShadowTolerance;
    const Case kCases[] = {
        // Straight above at distance 2: falloff 8 / 4, the mirror direction points back up.
        {"above", {{0.0, 0.0, 2.0}, 8.0, {}}, 0.0, 0.0, 1.0, 2.0 - tol, 1.5, 1.0, 1.0},
        {"above, dim", {{0.0, 0.0, 2.0}, 2.0, {}}, 0.0, 0.0, 1.0, 2.0 - tol, 0.5, 1.0, 1.0},
        // Closer than one unit: d2 floors at 1, the direction stays short.
        {"close", {{0.0, 0.0, 0.5}, 1.0, {}}, 0.0, 0.0, 0.5, 1.0 - tol, 1.0, 0.5, 1.0},
        // Below the floor: no Lambert term, and the mirror direction points away.
        {"below", {{0.0, 0.0, -4.0}, 4.0, {}}, 0.0, 0.0, -1.0, 4.0 - tol, 0.25, 0.0, 0.0},
        // On the point itself: zero direction and a degenerate mirror.
        {"on the point", {{0.0, 0.0, 0.0}, 1.0, {}}, 0.0, 0.0, 0.0, 1.0 - tol, 1.0, 0.0, 0.0},
        // Level with the floor: grazing, no Lambert term, the mirror direction level too.
        {"sideways", {{2.0, 0.0, 0.0}, 8.0, {}}, 1.0, 0.0, 0.0, 2.0 - tol, 1.5, 0.0, 0.0},
    };
    for (const Case& c : kCases) {
        const PointLight lights[] = {c.light};
        const LightArrays arrays(lights, false);
        LightTerms terms;
        light_terms(arrays, 0, 1, point, normal, view, terms);
        EXPECT_TRUE(same_bits(terms.ld_x[0], c.ld_x)) << c.name << ": " << terms.ld_x[0];
        EXPECT_TRUE(same_bits(terms.ld_y[0], c.ld_y)) << c.name << ": " << terms.ld_y[0];
        EXPECT_TRUE(same_bits(terms.ld_z[0], c.ld_z)) << c.name << ": " << terms.ld_z[0];
        EXPECT_TRUE(same_bits(terms.unblocked_limit[0], c.limit))
            << c.name << ": " << terms.unblocked_limit[0];
        EXPECT_TRUE(same_bits(terms.falloff[0], c.falloff))
            << c.name << ": " << terms.falloff[0];
        EXPECT_TRUE(same_bits(terms.diff[0], c.diff)) << c.name << ": " << terms.diff[0];
        EXPECT_TRUE(same_bits(terms.sd[0], c.sd)) << c.name << ": " << terms.sd[0];
    }
}

}  // namespace
}  // namespace tavelorn
