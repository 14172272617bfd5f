// Shadow rays asked together from one origin against the list scan, ray by ray: random
// scenes of every kind with rays that graze spheres, run along box faces, stop exactly at
// a hit, point into the surface they start on, with blockers remembered from other rays.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "support/same_bits.h"
#include "trace/accelerated_scene.h"
#include "trace/picture/intersect.h"
#include "trace/picture/reference_trace.h"
#include "trace/picture/shadow_packet.h"
#include "trace/queries/few_shadows.h"
#include "trace/random_scenes.h"

namespace tavelorn {
namespace {

using testing::random_ray;
using testing::random_scene;
using testing::ray_source;
using testing::Rng;
using testing::scene_kind_name;
using testing::SceneKind;

constexpr int kPacketsPerScene = 400;
constexpr int kReportedMismatches = 10;

const Sphere* some_sphere(const Scene& scene, Rng& rng) {
    for (int attempt = 0; attempt < 8 && scene.object_count() != 0; ++attempt) {
        const std::size_t i = rng.below(scene.object_count());
        if (scene.is_sphere(i) && std::isfinite(scene.spheres[i].radius)) {
            return &scene.spheres[i];
        }
    }
    return nullptr;
}

Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// A unit vector at right angles to v (v not zero).
Vec3 perpendicular(Vec3 v, Rng& rng) {
    const Vec3 w = cross(v, rng.direction());
    const double len = std::sqrt(dot(w, w));
    return len > 0.0 ? scale(w, 1.0 / len) : Vec3{0.0, 0.0, 1.0};
}

// One shadow ray's direction from origin: toward a sphere's centre or rim, any tricky
// direction of random_ray, shortened as for a light nearer than one unit, or along an axis
// with signed zeros.
Vec3 packet_direction(const Scene& scene, Vec3 origin, Rng& rng) {
    const Sphere* s = some_sphere(scene, rng);
    switch (rng.below(6)) {
        case 0:
            if (s != nullptr) return normalize(sub(s->center, origin));
            break;
        case 1:
            if (s != nullptr) {
                const Vec3 to_centre = sub(s->center, origin);
                if (dot(to_centre, to_centre) > 0.0) {
                    const Vec3 rim = add(
                        s->center, scale(perpendicular(to_centre, rng), std::abs(s->radius)));
                    return normalize(sub(rim, origin));
                }
            }
            break;
        case 2:
            return scale(rng.direction(), rng.between(0.0, 1.0));
        case 3: {
            Vec3 d{rng.chance(0.5) ? 0.0 : -0.0, rng.chance(0.5) ? 0.0 : -0.0,
                   rng.chance(0.5) ? 0.0 : -0.0};
            const double one = rng.chance(0.5) ? 1.0 : -1.0;
            switch (rng.below(3)) {
                case 0:
                    d.x = one;
                    break;
                case 1:
                    d.y = one;
                    break;
                default:
                    d.z = one;
                    break;
            }
            return d;
        }
        default:
            break;
    }
    return random_ray(scene, rng).direction;
}

// A shadow limit around the nearest distance t, where "nearer than" flips.
double packet_limit(std::optional<double> t, Rng& rng) {
    const double d = t.value_or(rng.between(0.0, 10.0));
    switch (rng.below(5)) {
        case 0:
            return d;
        case 1:
            return std::nextafter(d, std::numeric_limits<double>::infinity());
        case 2:
            return std::nextafter(d, 0.0);
        case 3:
            return rng.between(0.0, 2.0 * d);
        default:
            return rng.chance(0.5) ? 0.9999 : 1e6;
    }
}

struct Expected {
    std::uint32_t rays = 0;     // the mask asked for
    std::uint32_t blocked = 0;  // the list scan's answers
};

// Fills packet with count rays from one origin, the packet's origin the start of a tricky
// ray or a point just off a surface, as shading spawns them; returns the list scan's answers
// for a random subset of them.
Expected make_packet(const Scene& scene, Rng& rng, std::size_t count, ShadowPacket& packet) {
    packet.origin = random_ray(scene, rng).origin;
    Expected expected;
    for (std::size_t i = 0; i < count; ++i) {
        const Vec3 d = packet_direction(scene, packet.origin, rng);
        packet.dx[i] = d.x;
        packet.dy[i] = d.y;
        packet.dz[i] = d.z;
        const std::optional<double> t = nearest_hit_distance(scene, packet.ray(i));
        packet.limit[i] = packet_limit(t, rng);
        if (rng.chance(0.9)) {
            expected.rays |= packet_bit(i);
            if (t && *t < packet.limit[i]) expected.blocked |= packet_bit(i);
        }
    }
    return expected;
}

// Rays: ShadowPacket or FewShadowRays.
template <class Rays>
std::string packet_ray_text(const Rays& packet, std::size_t i) {
    char limit[64];
    std::snprintf(limit, sizeof limit, " limit %a", packet.limit[i]);
    return ray_source(packet.ray(i)) + limit;
}

// The first kFewShadowRays rays of packet, as a few-ray query holds them.
FewShadowRays first_few(const ShadowPacket& packet) {
    FewShadowRays few;
    few.origin = packet.origin;
    for (std::size_t i = 0; i < kFewShadowRays; ++i) {
        few.dx[i] = packet.dx[i];
        few.dy[i] = packet.dy[i];
        few.dz[i] = packet.dz[i];
        few.limit[i] = packet.limit[i];
    }
    return few;
}

struct Case {
    const char* name;
    LaneWidth lanes;
    // Which objects of the random scene stay: spheres, planes or both.
    bool spheres;
    bool planes;
};

const Case kCases[] = {
    {"FourLanes", LaneWidth::kFour, true, true},
    {"FourLanesSpheresOnly", LaneWidth::kFour, true, false},
    {"FourLanesPlanesOnly", LaneWidth::kFour, false, true},
    {"TwoLanes", LaneWidth::kTwo, true, true},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::vector<Case> runnable_cases() {
    std::vector<Case> cases;
    for (const Case& c : kCases) {
        if (c.lanes == LaneWidth::kTwo || widest_lane_width() == LaneWidth::kFour) {
            cases.push_back(c);
        }
    }
    return cases;
}

Scene keep_objects(Scene scene, const Case& c) {
    if (!c.spheres) scene.spheres.clear();
    if (!c.planes) scene.planes.clear();
    return scene;
}

class PacketShadows : public ::testing::TestWithParam<Case> {};

INSTANTIATE_TEST_SUITE_P(Kinds, PacketShadows, ::testing::ValuesIn(runnable_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Each ray of a packet answers what the list scan answers for it alone; rays outside the
// mask are neither answered nor have their blockers touched; a blocker named for a blocked
// ray of a plain scene lies nearer than the ray's limit.
TEST_P(PacketShadows, EachRayAnswersAsTheListScan) {
    constexpr std::size_t kSizes[] = {0, 1, 3, 9, 40, 150, 400};
    int mismatches = 0;
    const auto report = [&](const std::string& what) {
        if (mismatches++ < kReportedMismatches) ADD_FAILURE() << what;
    };
    std::uint64_t seed = 0;
    for (const std::size_t spheres : kSizes) {
        for (const SceneKind kind : testing::kSceneKinds) {
            ++seed;
            const Scene scene = keep_objects(random_scene(kind, seed, spheres), GetParam());
            const AcceleratedScene fast(scene, GetParam().lanes);
            ASSERT_FALSE(fast.uses_list_scan()) << scene_kind_name(kind) << " seed " << seed;
            const bool plain = fast.outliers().empty();
            // Blockers carried from packet to packet and shuffled between rays: mostly
            // stale, now and then still blocking.
            std::uint32_t blockers[kShadowPacket];
            for (std::uint32_t& b : blockers) b = kNoObject;
            Rng rng(seed ^ 0x9ac4e7);
            for (int p = 0; p < kPacketsPerScene; ++p) {
                const std::size_t count = 1 + rng.below(kShadowPacket);
                ShadowPacket packet;
                const Expected expected = make_packet(scene, rng, count, packet);
                for (std::uint32_t& b : blockers) {
                    if (rng.chance(0.2)) b = blockers[rng.below(kShadowPacket)];
                }
                std::uint32_t before[kShadowPacket];
                std::copy(std::begin(blockers), std::end(blockers), before);

                const std::uint32_t got = fast.blocked_rays(packet, expected.rays, blockers);

                const std::string where = std::string(scene_kind_name(kind)) + " seed " +
                                          std::to_string(seed) + " spheres " +
                                          std::to_string(spheres) + ": ";
                // Every ray asked answers as the list scan, and a blocker it names blocks
                // it; the others are neither answered nor have their blockers touched.
                const auto check = [&](const auto& rays, std::size_t slots, std::uint32_t asked,
                                       std::uint32_t answers, const std::uint32_t* named,
                                       const std::string& query) {
                    for (std::size_t i = 0; i < slots; ++i) {
                        const std::uint32_t bit = packet_bit(i);
                        if ((asked & bit) == 0) {
                            if ((answers & bit) != 0)
                                report(where + query + "unasked ray answered");
                            if (named[i] != before[i])
                                report(where + query + "unasked blocker set");
                            continue;
                        }
                        if ((answers & bit) != (expected.blocked & bit)) {
                            report(where + query + "answer differs for " +
                                   packet_ray_text(rays, i) +
                                   ((answers & bit) != 0 ? ": blocked" : ": clear"));
                        }
                        if (plain && (answers & bit) != 0) {
                            const std::optional<double> t =
                                named[i] == kNoObject
                                    ? std::nullopt
                                    : hit_distance(rays.ray(i), scene, named[i]);
                            if (!t || !(*t < rays.limit[i])) {
                                report(where + query + "the named blocker does not block " +
                                       packet_ray_text(rays, i));
                            }
                        }
                    }
                };
                check(packet, kShadowPacket, expected.rays, got, blockers, "packet: ");
                // The same packet, asked through the scene without remembered blockers.
                if (fast.shadowed_lights(packet, expected.rays) != expected.blocked) {
                    report(where + "answers without remembered blockers differ");
                }
                // Its first rays as a few-ray query, from the blockers remembered before.
                const FewShadowRays few = first_few(packet);
                const std::uint32_t few_asked =
                    expected.rays & (packet_bit(kFewShadowRays) - 1);
                std::uint32_t few_blockers[kFewShadowRays];
                std::copy(before, before + kFewShadowRays, few_blockers);
                const std::uint32_t few_got = fast.blocked_few(few, few_asked, few_blockers);
                check(few, kFewShadowRays, few_asked, few_got, few_blockers, "few rays: ");
                if (fast.shadowed_lights(few, few_asked) != (expected.blocked & few_asked)) {
                    report(where + "few rays without remembered blockers differ");
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// A memo answers a packet as the scene does ray by ray, with each light's own blocker.
TEST_P(PacketShadows, MemoAnswersEachLightAsItsOwnQuery) {
    Rng rng(77);
    // Forty lights, so that a packet starts past the first light.
    Scene lit = keep_objects(random_scene(SceneKind::kClustered, 5, 150), GetParam());
    lit.lights.assign(40, lit.lights.front());
    const AcceleratedScene lit_fast(lit, GetParam().lanes);
    const ShadowMemo memo(lit_fast);
    ASSERT_EQ(memo.shading_lights().size(), 40u);
    int mismatches = 0;
    for (int p = 0; p < 300; ++p) {
        ShadowPacket packet;
        const std::size_t count = 1 + rng.below(8);
        const Expected expected = make_packet(lit, rng, count, packet);
        const std::size_t first = rng.chance(0.5) ? 0 : 32;
        if (memo.shadowed_lights(packet, expected.rays, first) != expected.blocked &&
            mismatches++ < kReportedMismatches) {
            ADD_FAILURE() << "packet " << p << " from light " << first;
        }
        // The same rays as a few-ray query (count is at most kFewShadowRays), asked twice so
        // that the second time starts from the blockers the first remembered.
        for (int twice = 0; twice < 2; ++twice) {
            if (memo.shadowed_lights(first_few(packet), expected.rays, first) !=
                    expected.blocked &&
                mismatches++ < kReportedMismatches) {
                ADD_FAILURE() << "few rays " << p << " from light " << first;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

using testing::same_bits;

// Whole shaded colours with light counts from the few-ray query's (2 to 5) to both sides
// of the packet size, so that lights are asked one packet after another with a partial
// last one: lights in front of and behind the surfaces, lit and unlit sides with and
// without highlights, dark lights among them.
TEST_P(PacketShadows, ColoursForEveryLightCountMatchTheListScan) {
    constexpr std::size_t kLightCounts[] = {2, 3, 5, 6, 9, 31, 32, 33, 70};
    int mismatches = 0;
    std::uint64_t seed = 500;
    for (const std::size_t light_count : kLightCounts) {
        for (const SceneKind kind : testing::kSceneKinds) {
            ++seed;
            Scene scene = keep_objects(random_scene(kind, seed, 40), GetParam());
            Rng rng(seed ^ 0x11647);
            const std::vector<PointLight> base = scene.lights;
            scene.lights.clear();
            for (std::size_t i = 0; i < light_count; ++i) {
                PointLight light = base[i % base.size()];
                light.position = add(light.position, rng.in_box(2.0));
                if (rng.chance(0.1)) light.intensity = 0.0;
                scene.lights.push_back(light);
            }
            const AcceleratedScene fast(scene, GetParam().lanes);
            const ShadowMemo memo(fast);
            for (int i = 0; i < 150; ++i) {
                const Ray ray = rng.chance(0.5) ? Ray{scene.camera.position, rng.direction()}
                                                : random_ray(scene, rng);
                const Vec3 want = trace(scene, ray, 0);
                const bool same = same_bits(trace(fast, ray, 0), want) &&
                                  same_bits(trace(memo, ray, 0), want);
                if (!same && mismatches++ < kReportedMismatches) {
                    ADD_FAILURE() << scene_kind_name(kind) << " seed " << seed << " lights "
                                  << light_count << ": " << ray_source(ray);
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace tavelorn
