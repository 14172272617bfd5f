#pragma once

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "scene/scene.h"
#include "trace/picture/intersect.h"
#include "trace/picture/light_terms.h"
#include "trace/picture/ray.h"
#include "trace/picture/shadow_packet.h"

namespace tavelorn {

// A ray of this depth is shaded with its local colour only; camera rays have depth 0.
inline constexpr int kMaxDepth = 3;

// What the shader needs from a scene: its nearest hit, the shadow decision and the lights
// that can add anything. The list scan of Scene is the reference; an accelerated scene
// must give the same answers bit for bit.
template <class Finder>
concept HitFinder = requires(const Finder& finder, const Ray& ray, double limit,
                             std::size_t light) {
    { finder.nearest_hit(ray) } -> std::same_as<std::optional<HitRecord>>;
    // True when the nearest hit along ray lies at a distance below limit; light is the
    // index in shading_lights() of the light the shadow ray aims at.
    { finder.hit_nearer_than(ray, limit, light) } -> std::same_as<bool>;
    { finder.shading_lights() } -> std::convertible_to<std::span<const PointLight>>;
};

// A finder whose scene holds only finite numbers (light intensities and colours above
// all) declares `static constexpr bool kFiniteScene = true;`. The shader may then leave
// out a light whose terms are provably zero, shadow query and all. The list scan, the
// reference, never declares it. Such a finder also keeps its shading lights in arrays,
// so that the per-light set-up runs for several lights at once.
template <class Finder>
concept FiniteSceneFinder = Finder::kFiniteScene && requires(const Finder& finder) {
    { finder.light_arrays() } -> std::same_as<const LightArrays&>;
};

// A finite-scene finder that answers the shadow rays of one hit point together: bit i of
// shadowed_lights(packet, rays, first_light), for each bit i of rays, is
// hit_nearer_than(packet.ray(i), packet.limit[i], first_light + i).
template <class Finder>
concept PacketShadowFinder = FiniteSceneFinder<Finder> &&
    requires(const Finder& finder, const ShadowPacket& packet, std::uint32_t rays,
             std::size_t first_light) {
    { finder.shadowed_lights(packet, rays, first_light) } -> std::same_as<std::uint32_t>;
};

// The same for a few rays (kFewShadowRays at most), from an overload of shadowed_lights
// that takes FewShadowRays; few_rays_pay() says whether the shader should use it.
template <class Finder>
concept FewShadowFinder = FiniteSceneFinder<Finder> &&
    requires(const Finder& finder, const FewShadowRays& shadow, std::uint32_t rays,
             std::size_t first_light) {
    { finder.shadowed_lights(shadow, rays, first_light) } -> std::same_as<std::uint32_t>;
    { finder.few_rays_pay() } -> std::same_as<bool>;
};

namespace shading {

// The starting value of the diffuse sum, so it is tinted by the surface colour.
inline constexpr Vec3 kAmbient{0.09, 0.09, 0.11};
// Shadow and reflected rays start this far off the surface, along the hit normal.
inline constexpr double kSurfaceOffset = 0.0004;
inline constexpr Vec3 kSkyUp{0.34, 0.55, 0.9};
inline constexpr Vec3 kSkyDown{0.04, 0.07, 0.13};

// NaN passes unchanged: it fails both comparisons.
inline double clamp01(double v) {
    if (v < 0.0) return 0.0;
    if (v > 1.0) return 1.0;
    return v;
}

inline Vec3 clamp01(Vec3 c) { return {clamp01(c.x), clamp01(c.y), clamp01(c.z)}; }

// Vertical gradient; not clamped, since a unit direction stays between the two colours.
inline Vec3 sky_colour(Vec3 direction) {
    const double t = (direction.z + 1.0) * 0.5;
    const double u = 1.0 - t;
    return {t * kSkyUp.x + u * kSkyDown.x, t * kSkyUp.y + u * kSkyDown.y,
            t * kSkyUp.z + u * kSkyDown.z};
}

// pow(sd, shininess) * specular bit for bit, leaving out pow where IEEE arithmetic fixes
// the product without it:
// - specular is +-0, sd in [+0, 1] and shininess >= 0 (+inf included): pow lies in
//   [0, 1], and a finite non-negative number times +-0 is specular itself;
// - sd is +0 and shininess > 0 (+inf included): pow(+0, y) is +0 for every y > 0.
// -0 is kept out of both: pow(-0, y) is -0 for an odd integer y.
inline double highlight(double sd, double shininess, double specular) {
    const bool plus_zero = sd == 0.0 && !std::signbit(sd);
    if (specular == 0.0 && (plus_zero || (sd > 0.0 && sd <= 1.0)) && shininess >= 0.0) {
        return specular;
    }
    if (plus_zero && shininess > 0.0) return 0.0 * specular;
    return std::pow(sd, shininess) * specular;
}

// A view direction up to this squared length, and shininess in this range, let a matte
// surface skip its highlight (see highlight_is_specular). Camera rays traced fast are at
// most this long; reflected rays are normalised.
inline constexpr double kMaxViewLengthSq = 1.0 + 0x1p-46;
inline constexpr double kMaxMatteShininess = 512.0;

// Whether pow(sd, shininess) * specular is specular itself, bit for bit, for every sd the
// shader can compute along view_direction, so that it need not compute sd at all. sd is
// the dot of a normalised mirror direction (length at most 1 + 4 ulp) with the negated
// view direction, raised to +0 when not positive, so it lies in [+0, 1 + 2^-45]. With
// 0 <= shininess <= 512 pow then stays in [0, 1 + 2^-36]: finite and not negative, and
// such a number times +-0 is that very zero.
inline bool highlight_is_specular(double specular, double shininess, Vec3 view_direction) {
    return specular == 0.0 && shininess >= 0.0 && shininess <= kMaxMatteShininess &&
           dot(view_direction, view_direction) <= kMaxViewLengthSq;
}

// The diffuse and specular sums over the lights.
struct LightSums {
    Vec3 diffuse = kAmbient;
    Vec3 specular;
};

// colour * diffuse + specular per channel: the highlight is not tinted.
inline Vec3 surface_colour(Vec3 color, const LightSums& sums) {
    return add(mul(color, sums.diffuse), sums.specular);
}

// One light's diffuse and specular weights times its colour, added channel by channel.
inline void add_weighted(Vec3 color, double wd, double ws, LightSums& sums) {
    sums.diffuse.x = sums.diffuse.x + wd * color.x;
    sums.diffuse.y = sums.diffuse.y + wd * color.y;
    sums.diffuse.z = sums.diffuse.z + wd * color.z;
    sums.specular.x = sums.specular.x + ws * color.x;
    sums.specular.y = sums.specular.y + ws * color.y;
    sums.specular.z = sums.specular.z + ws * color.z;
}

// Adds one point light's Lambert and Phong terms, unless something blocks it: the plain
// formula, for finders whose scenes may hold any number.
// to_light is measured from the hit point itself; shadow rays start at the offset origin.
template <HitFinder Finder>
void add_light(const Finder& finder, const PointLight& light, std::size_t light_index,
               const HitRecord& hit, Vec3 offset_origin, Vec3 view_direction, LightSums& sums) {
    const Vec3 to_light = sub(light.position, hit.point);
    double d2 = dot(to_light, to_light);
    if (!(d2 > kLightDistanceFloor)) d2 = kLightDistanceFloor;  // NaN included
    const double dist = std::sqrt(d2);
    const double r = 1.0 / dist;
    // Shorter than unit length for a light closer than one unit, and used as it is.
    const Vec3 ld = scale(to_light, r);

    // Every object blocks, the shaded one included. The list scan asks before anything
    // else, even for a light behind the surface.
    const double unblocked_limit = dist - kShadowTolerance;
    if (finder.hit_nearer_than(Ray{offset_origin, ld}, unblocked_limit, light_index)) return;

    double a = light.intensity / d2;
    if (!(a < kFalloffCap)) a = kFalloffCap;
    double diff = dot(hit.normal, ld);
    if (!(diff > 0.0)) diff = 0.0;
    const Vec3 mirrored = normalize(reflect(negate(ld), hit.normal));
    double sd = dot(mirrored, negate(view_direction));
    if (!(sd > 0.0)) sd = 0.0;
    const double s = std::pow(sd, hit.material.shininess) * hit.material.specular;

    const double wd = a * diff;
    const double ws = a * s;
    add_weighted(light.color, wd, ws, sums);
}

// The same for a finite scene, from lane j of the light's precomputed terms: the shadow
// query is left out where the light provably adds nothing, and so is pow where IEEE
// arithmetic fixes the highlight without it.
// matte: highlight_is_specular holds for the hit's material and view direction.
// Always inlined: shade_hit's calls each pay for the inlining, measured.
template <HitFinder Finder>
[[gnu::always_inline]] inline void add_light_terms(const Finder& finder,
                                                   const PointLight& light,
                                                   std::size_t light_index,
                                                   const LightTerms& terms, std::size_t j,
                                                   const Material& material, Vec3 offset_origin,
                                                   bool matte, LightSums& sums) {
    const Ray shadow_ray{offset_origin, {terms.ld_x[j], terms.ld_y[j], terms.ld_z[j]}};
    const double unblocked_limit = terms.unblocked_limit[j];
    const double diff = terms.diff[j];
    // A lit side needs the query anyway, and a blocked light needs no highlight.
    if (diff > 0.0 && finder.hit_nearer_than(shadow_ray, unblocked_limit, light_index)) {
        return;
    }
    const double s = matte ? material.specular
                           : highlight(terms.sd[j], material.shininess, material.specular);
    if (!(diff > 0.0)) {
        // With the falloff and the colour finite both weights are +-0, and adding +-0
        // leaves every sum as it is (a sum that starts at +0 or above never becomes -0):
        // the light adds nothing whatever the shadow query would say.
        if (s == 0.0) return;
        if (finder.hit_nearer_than(shadow_ray, unblocked_limit, light_index)) return;
    }

    const double a = terms.falloff[j];
    const double wd = a * diff;
    const double ws = a * s;
    add_weighted(light.color, wd, ws, sums);
}

// add_light_terms for up to the packet's capacity of lights from first on (a ShadowPacket
// or FewShadowRays), with one shadow query for them all: the lights are decided as there
// (a lit side needs the query, an unlit one only with a non-zero highlight), queried
// together, and the unblocked ones added in light order, with the operands
// add_light_terms would use.
template <class Packet, FiniteSceneFinder Finder>
void add_light_packet(const Finder& finder, std::span<const PointLight> lights,
                      std::size_t first, std::size_t count, const LightTerms* terms,
                      const Material& material, Vec3 offset_origin, bool matte,
                      LightSums& sums) {
    Packet packet;
    packet.origin = offset_origin;
    double highlights[kShadowPacket];
    std::uint32_t asked = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const LightTerms& t = terms[i / kLightBlock];
        const std::size_t j = i % kLightBlock;
        packet.dx[i] = t.ld_x[j];
        packet.dy[i] = t.ld_y[j];
        packet.dz[i] = t.ld_z[j];
        packet.limit[i] = t.unblocked_limit[j];
        if (t.diff[j] > 0.0) {
            asked |= packet_bit(i);
            continue;
        }
        // Unlit: the weights are +-0 unless the highlight is not zero (see
        // add_light_terms), and then the light needs its query too.
        const double s = matte ? material.specular
                               : highlight(t.sd[j], material.shininess, material.specular);
        highlights[i] = s;
        if (s != 0.0) asked |= packet_bit(i);
    }
    const std::uint32_t blocked = asked == 0 ? 0 : finder.shadowed_lights(packet, asked, first);
    const std::uint32_t adding = asked & ~blocked;
    for (std::size_t i = 0; i < count; ++i) {
        if ((adding & packet_bit(i)) == 0) continue;
        const LightTerms& t = terms[i / kLightBlock];
        const std::size_t j = i % kLightBlock;
        const double diff = t.diff[j];
        const double s = !(diff > 0.0) ? highlights[i]
                         : matte       ? material.specular
                                 : highlight(t.sd[j], material.shininess, material.specular);
        const double a = t.falloff[j];
        const double wd = a * diff;
        const double ws = a * s;
        add_weighted(lights[first + i].color, wd, ws, sums);
    }
}

// From this many lights on, asking their shadow rays together pays: with fewer, the
// packet's set-up costs more than the origin's shared parts save (measured on 2 to 8
// lights; level at about 6).
inline constexpr std::size_t kMinPacketLights = 6;

// Whether shade_hit asks the shadow rays of count lights together.
template <HitFinder Finder>
constexpr bool asks_together(std::size_t count) {
    if constexpr (PacketShadowFinder<Finder>) {
        return count >= kMinPacketLights;
    } else {
        return false;
    }
}

// Whether shade_hit asks the shadow rays of count lights together as a few rays: from
// two lights, below the packet's count, where the finder says it pays; the rays are then
// tested one by one against each quad, what depends on the origin worked out once per
// quad.
template <HitFinder Finder>
bool asks_few(const Finder& finder, std::size_t count) {
    if constexpr (FewShadowFinder<Finder>) {
        return count >= 2 && count < kMinPacketLights && count <= kFewShadowRays &&
               count <= kLightBlock && finder.few_rays_pay();
    } else {
        return false;
    }
}

// Adds every light, kShadowPacket at a time, their shadow rays asked together, where
// asks_together holds. Kept out of line: its arrays would crowd the frame of the
// one-by-one path.
template <HitFinder Finder>
[[gnu::noinline]] void add_lights_together(const Finder& finder,
                                           std::span<const PointLight> lights, Vec3 point,
                                           Vec3 normal, Vec3 view_direction,
                                           const Material& material, Vec3 offset_origin,
                                           bool matte, LightSums& sums) {
    if constexpr (PacketShadowFinder<Finder>) {
        const LightArrays& arrays = finder.light_arrays();
        LightTerms terms[kShadowPacket / kLightBlock];
        for (std::size_t first = 0; first < lights.size(); first += kShadowPacket) {
            const std::size_t count = std::min(kShadowPacket, lights.size() - first);
            for (std::size_t block = 0; block * kLightBlock < count; ++block) {
                const std::size_t from = block * kLightBlock;
                light_terms(arrays, first + from, std::min(kLightBlock, count - from), point,
                            normal, view_direction, terms[block]);
            }
            add_light_packet<ShadowPacket>(finder, lights, first, count, terms, material,
                                           offset_origin, matte, sums);
        }
    }
}

// A hit's lights worked out beforehand: every light's terms at the hit (light j's in
// lane j), and the lights whose shadow queries were answered already (bit j: light j),
// those of them blocked. Only a lit side's query (diff > 0) may be answered so.
struct AnsweredLights {
    const LightTerms* terms = nullptr;
    std::uint32_t answered = 0;
    std::uint32_t blocked = 0;
};

// add_light_terms for every light from given, taking the answered queries' answers.
// Kept out of line, off the common paths.
template <HitFinder Finder>
[[gnu::noinline]] void add_answered_lights(const Finder& finder,
                                           std::span<const PointLight> lights,
                                           const AnsweredLights& given,
                                           const Material& material, Vec3 offset_origin,
                                           bool matte, LightSums& sums) {
    const LightTerms& t = *given.terms;
    for (std::size_t j = 0; j < lights.size(); ++j) {
        if ((given.answered >> j & 1) == 0) {
            add_light_terms(finder, lights[j], j, t, j, material, offset_origin, matte, sums);
            continue;
        }
        if ((given.blocked >> j & 1) != 0) continue;
        // add_light_terms past its query, for a lit side.
        const double s = matte ? material.specular
                               : highlight(t.sd[j], material.shininess, material.specular);
        const double a = t.falloff[j];
        const double wd = a * t.diff[j];
        const double ws = a * s;
        add_weighted(lights[j].color, wd, ws, sums);
    }
}

// Shadow rays and the reflected ray start here: P + N * kSurfaceOffset per component.
inline Vec3 offset_origin(const HitRecord& hit) {
    return add(hit.point, scale(hit.normal, kSurfaceOffset));
}

// The colour of hit, seen along view_direction, before any reflection: the surface colour
// times the diffuse sum plus the specular sum, unclamped. For a finite scene with exactly
// one shading light, lone_light may give that light's terms at this hit in lane lane,
// worked out beforehand (with other hits' terms in the other lanes); otherwise it is null.
// For a finite scene of up to kLightBlock lights, answered may give every light's terms at
// this hit and some of their shadow queries' answers; otherwise it is null.
template <HitFinder Finder>
Vec3 local_colour(const Finder& finder, Vec3 view_direction, const HitRecord& hit,
                  Vec3 offset_origin, const LightTerms* lone_light = nullptr,
                  std::size_t lane = 0, const AnsweredLights* answered = nullptr) {
    const Vec3 d = view_direction;
    const Vec3 n = hit.normal;
    const Material& m = hit.material;

    LightSums sums;
    const std::span<const PointLight> lights = finder.shading_lights();
    if constexpr (FiniteSceneFinder<Finder>) {
        const bool matte = highlight_is_specular(m.specular, m.shininess, d);
        if (lone_light != nullptr) {
            add_light_terms(finder, lights[0], 0, *lone_light, lane, m, offset_origin, matte,
                            sums);
        } else if (answered != nullptr) [[unlikely]] {
            add_answered_lights(finder, lights, *answered, m, offset_origin, matte, sums);
        } else if (asks_together<Finder>(lights.size())) {
            add_lights_together(finder, lights, hit.point, n, d, m, offset_origin, matte, sums);
        } else if (asks_few(finder, lights.size())) {
            if constexpr (FewShadowFinder<Finder>) {
                LightTerms terms;
                light_terms(finder.light_arrays(), 0, lights.size(), hit.point, n, d, terms);
                add_light_packet<FewShadowRays>(finder, lights, 0, lights.size(), &terms, m,
                                                offset_origin, matte, sums);
            }
        } else {
            const LightArrays& arrays = finder.light_arrays();
            LightTerms terms;
            for (std::size_t first = 0; first < lights.size(); first += kLightBlock) {
                const std::size_t count = std::min(kLightBlock, lights.size() - first);
                light_terms(arrays, first, count, hit.point, n, d, terms);
                for (std::size_t j = 0; j < count; ++j) {
                    add_light_terms(finder, lights[first + j], first + j, terms, j, m,
                                    offset_origin, matte, sums);
                }
            }
        }
    } else {
        for (std::size_t i = 0; i < lights.size(); ++i) {
            add_light(finder, lights[i], i, hit, offset_origin, d, sums);
        }
    }
    return surface_colour(m.color, sums);
}

// Whether a hit of a ray of this depth, of this material, mixes in its reflection; a NaN
// reflectivity does.
inline bool reflects(int depth, const Material& material) {
    return !(depth >= kMaxDepth || material.reflectivity <= 0.0);
}

// The ray that hit reflects, of a ray along view_direction.
inline Ray reflected_ray(Vec3 view_direction, const HitRecord& hit, Vec3 offset_origin) {
    return Ray{offset_origin, normalize(reflect(view_direction, hit.normal))};
}

// reflectivity * child + (1 - reflectivity) * local, clamped; the local colour enters
// unclamped, the child's colour is the child's own result.
inline Vec3 mix_reflection(double reflectivity, Vec3 child, Vec3 local) {
    const double r = reflectivity;
    const double keep = 1.0 - r;
    const Vec3 mixed{r * child.x + keep * local.x, r * child.y + keep * local.y,
                     r * child.z + keep * local.z};
    return clamp01(mixed);
}

}  // namespace shading

template <HitFinder Finder>
Vec3 trace_with(const Finder& finder, const Ray& ray, int depth);

// The colour of hit, the nearest hit along ray; lone_light, lane and answered as for
// shading::local_colour.
template <HitFinder Finder>
Vec3 shade_hit(const Finder& finder, const Ray& ray, int depth, const HitRecord& hit,
               const LightTerms* lone_light = nullptr, std::size_t lane = 0,
               const shading::AnsweredLights* answered = nullptr) {
    const Vec3 origin = shading::offset_origin(hit);
    const Vec3 local =
        shading::local_colour(finder, ray.direction, hit, origin, lone_light, lane, answered);
    if (!shading::reflects(depth, hit.material)) return shading::clamp01(local);
    const Vec3 child =
        trace_with(finder, shading::reflected_ray(ray.direction, hit, origin), depth + 1);
    return shading::mix_reflection(hit.material.reflectivity, child, local);
}

// The colour seen along ray, with hits found by finder; depth is 0 for a camera ray.
// Every finder runs these very formulas, so the images differ only if the hits do.
template <HitFinder Finder>
Vec3 trace_with(const Finder& finder, const Ray& ray, int depth) {
    const std::optional<HitRecord> hit = finder.nearest_hit(ray);
    if (!hit) return shading::sky_colour(ray.direction);
    return shade_hit(finder, ray, depth, *hit);
}

}  // namespace tavelorn
