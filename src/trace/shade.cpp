#include "trace/shade.h"

#include <cmath>
#include <optional>

#include "trace/intersect.h"

namespace tavelorn {
namespace {

// The starting value of the diffuse sum, so it is tinted by the surface colour.
constexpr Vec3 kAmbient{0.09, 0.09, 0.11};
// Shadow and reflected rays start this far off the surface, along the hit normal.
constexpr double kSurfaceOffset = 0.0004;
// Squared light distances are raised to this floor, for falloff and direction alike.
constexpr double kLightDistanceFloor = 1.0;
constexpr double kFalloffCap = 1.5;
// A blocker counts only if it is nearer than the light by more than this.
constexpr double kShadowTolerance = 0.0001;
constexpr Vec3 kSkyUp{0.34, 0.55, 0.9};
constexpr Vec3 kSkyDown{0.04, 0.07, 0.13};
constexpr double kByteScale = 255.0;
constexpr double kByteMax = 255.0;

// NaN passes unchanged: it fails both comparisons.
double clamp01(double v) {
    if (v < 0.0) return 0.0;
    if (v > 1.0) return 1.0;
    return v;
}

Vec3 clamp01(Vec3 c) { return {clamp01(c.x), clamp01(c.y), clamp01(c.z)}; }

// Vertical gradient; not clamped, since a unit direction stays between the two colours.
Vec3 sky_colour(Vec3 direction) {
    const double t = (direction.z + 1.0) * 0.5;
    const double u = 1.0 - t;
    return {t * kSkyUp.x + u * kSkyDown.x, t * kSkyUp.y + u * kSkyDown.y,
            t * kSkyUp.z + u * kSkyDown.z};
}

// The diffuse and specular sums over the lights.
struct LightSums {
    Vec3 diffuse = kAmbient;
    Vec3 specular;
};

// Adds one point light's Lambert and Phong terms, unless something blocks it.
// to_light is measured from the hit point itself; shadow rays start at the offset origin.
void add_light(const Scene& scene, const PointLight& light, const HitRecord& hit,
               Vec3 offset_origin, Vec3 view_direction, LightSums& sums) {
    const Vec3 to_light = sub(light.position, hit.point);
    double d2 = dot(to_light, to_light);
    if (!(d2 > kLightDistanceFloor)) d2 = kLightDistanceFloor;  // NaN included
    const double dist = std::sqrt(d2);
    const double r = 1.0 / dist;
    // Shorter than unit length for a light closer than one unit, and used as it is.
    const Vec3 ld = scale(to_light, r);

    // Every object blocks, the shaded one included; the query precedes the diffuse
    // term, so it is made even for a light behind the surface.
    const std::optional<double> blocker = nearest_hit_distance(scene, Ray{offset_origin, ld});
    const double unblocked_limit = dist - kShadowTolerance;
    if (blocker && *blocker < unblocked_limit) return;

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
    sums.diffuse.x = sums.diffuse.x + wd * light.color.x;
    sums.diffuse.y = sums.diffuse.y + wd * light.color.y;
    sums.diffuse.z = sums.diffuse.z + wd * light.color.z;
    sums.specular.x = sums.specular.x + ws * light.color.x;
    sums.specular.y = sums.specular.y + ws * light.color.y;
    sums.specular.z = sums.specular.z + ws * light.color.z;
}

}  // namespace

Vec3 trace(const Scene& scene, const Ray& ray, int depth) {
    const Vec3 d = ray.direction;
    const std::optional<HitRecord> hit = nearest_hit(scene, ray);
    if (!hit) return sky_colour(d);
    const Vec3 n = hit->normal;
    const Material& m = hit->material;

    // P + N * kSurfaceOffset per component.
    const Vec3 offset_origin = add(hit->point, scale(n, kSurfaceOffset));

    LightSums sums;
    for (const PointLight& light : scene.lights) {
        add_light(scene, light, *hit, offset_origin, d, sums);
    }
    // colour * diffuse + specular per channel: the highlight is not tinted.
    const Vec3 local = add(mul(m.color, sums.diffuse), sums.specular);

    if (depth >= kMaxDepth || m.reflectivity <= 0.0) return clamp01(local);

    const Vec3 reflected = normalize(reflect(d, n));
    const Vec3 child = trace(scene, Ray{offset_origin, reflected}, depth + 1);
    // reflectivity * child + (1 - reflectivity) * local; the local colour enters unclamped.
    const double r = m.reflectivity;
    const double keep = 1.0 - r;
    const Vec3 mixed{r * child.x + keep * local.x, r * child.y + keep * local.y,
                     r * child.z + keep * local.z};
    return clamp01(mixed);
}

std::uint8_t channel_to_byte(double channel) {
    // trace has already clamped every colour but the sky's; clamp again regardless.
    const double v = clamp01(channel);
    const double encoded = std::sqrt(v) * kByteScale;
    double rounded = std::round(encoded);  // halves away from zero
    if (rounded < 0.0) rounded = 0.0;
    if (rounded > kByteMax) rounded = kByteMax;
    if (std::isnan(rounded)) return 0;
    return static_cast<std::uint8_t>(rounded);
}

}  // namespace tavelorn
