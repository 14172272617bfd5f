#include "packet_render.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>
#include <thread>

namespace anchor {

namespace {

constexpr int kLanes = 8;
constexpr int kMaxDepth = 3;
constexpr float kMinHitDistance = 0.0001f;
constexpr float kParallelLimit = 0.0001f;
constexpr float kNormalizeThreshold = 0.0001f;
constexpr float kSurfaceOffset = 0.0004f;
constexpr float kShadowTolerance = 0.0001f;
constexpr float kFalloffCap = 1.5f;
constexpr float kInfinity = std::numeric_limits<float>::infinity();

struct V3 {
    float x, y, z;
};

V3 add(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 scale(V3 v, float s) { return {v.x * s, v.y * s, v.z * s}; }
V3 negate(V3 v) { return {-v.x, -v.y, -v.z}; }
V3 load(const float* p) { return {p[0], p[1], p[2]}; }
float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

V3 normalize(V3 v) {
    const float len = std::sqrt(dot(v, v));
    if (len <= kNormalizeThreshold) return {0.0f, 0.0f, 0.0f};
    return scale(v, 1.0f / len);
}

V3 reflect(V3 v, V3 n) { return sub(v, scale(n, 2.0f * dot(v, n))); }

float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
V3 clamp01(V3 c) { return {clamp01(c.x), clamp01(c.y), clamp01(c.z)}; }

// Halves round up, as our renderer's round() does for these non-negative values (up to
// the float sum v + 0.5 itself rounding); a NaN gives 0.
std::uint8_t channel_to_byte(float c) {
    const float v = std::sqrt(clamp01(c)) * 255.0f + 0.5f;
    if (!(v >= 0.0f)) return 0;
    return static_cast<std::uint8_t>(std::min(v, 255.0f));
}

V3 sky(V3 d) {
    const float t = (d.z + 1.0f) * 0.5f;
    const float u = 1.0f - t;
    return {t * 0.34f + u * 0.04f, t * 0.55f + u * 0.07f, t * 0.9f + u * 0.13f};
}

// The plane test of our renderer in float: +inf when the ray misses.
float plane_distance(const FloatPlane& plane, V3 o, V3 d) {
    const V3 n = load(plane.normal);
    const float denom = dot(d, n);
    if (std::fabs(denom) < kParallelLimit) return kInfinity;
    const float t = dot(sub(load(plane.point), o), n) / denom;
    return t > kMinHitDistance ? t : kInfinity;
}

// The planes stay out of the library's hierarchy (an unbounded box helps no one): each
// ray tests them first and hands the nearest distance to the library as its far limit,
// which also prunes the sphere walk. A sphere at exactly that distance still wins.
struct PlaneHit {
    float t = kInfinity;
    int index = -1;
};

PlaneHit nearest_plane(const std::vector<FloatPlane>& planes, V3 o, V3 d) {
    PlaneHit best;
    for (std::size_t i = 0; i < planes.size(); ++i) {
        const float t = plane_distance(planes[i], o, d);
        if (t < best.t) best = {t, static_cast<int>(i)};
    }
    return best;
}

bool plane_blocks(const std::vector<FloatPlane>& planes, V3 o, V3 d, float limit) {
    for (const FloatPlane& plane : planes) {
        if (plane_distance(plane, o, d) < limit) return true;
    }
    return false;
}

// One pixel's chain of rays: the local colour and reflectivity of each reflecting hit,
// and the colour that ends the chain (sky, or a hit that reflects no further).
struct Path {
    V3 local[kMaxDepth];
    float reflectivity[kMaxDepth];
    int reflections = 0;
    V3 tail{};
};

V3 resolve(const Path& path) {
    V3 c = path.tail;
    for (int d = path.reflections - 1; d >= 0; --d) {
        const float k = path.reflectivity[d];
        c = clamp01(add(scale(c, k), scale(path.local[d], 1.0f - k)));
    }
    return c;
}

class PacketRenderer {
public:
    explicit PacketRenderer(const EmbreeScene& scene) : scene_(scene) {}

    // Pixels x0 .. x0 + count - 1 of row y into out (3 bytes each).
    void render(std::uint64_t y, std::uint64_t x0, int count, std::uint8_t* out) {
        const FloatCamera& camera = scene_.camera();
        const float row_y = 1.0f - (2.0f * (static_cast<float>(y) + 0.5f)) /
                                       static_cast<float>(camera.height);
        for (int l = 0; l < kLanes; ++l) {
            active_[l] = l < count;
            paths_[l].reflections = 0;
            if (!active_[l]) continue;
            const float px = ((2.0f * (static_cast<float>(x0 + l) + 0.5f)) /
                                  static_cast<float>(camera.width) -
                              1.0f) *
                             camera.aspect_ratio;
            origin_[l] = load(camera.origin);
            direction_[l] =
                normalize({1.0f, -(px * camera.fov_scale), row_y * camera.fov_scale});
        }
        for (int depth = 0; depth <= kMaxDepth; ++depth) {
            if (!trace_packet(depth)) break;
        }
        for (int l = 0; l < count; ++l) {
            const V3 c = resolve(paths_[l]);
            out[3 * l] = channel_to_byte(c.x);
            out[3 * l + 1] = channel_to_byte(c.y);
            out[3 * l + 2] = channel_to_byte(c.z);
        }
    }

private:
    // Finds and shades the hits of the active rays; returns whether any ray reflects on.
    bool trace_packet(int depth) {
        alignas(32) RTCRayHit8 packet;
        alignas(32) int valid[kLanes];
        PlaneHit plane_hits[kLanes];
        bool any = false;
        for (int l = 0; l < kLanes; ++l) {
            valid[l] = active_[l] ? -1 : 0;
            if (!active_[l]) continue;
            any = true;
            plane_hits[l] = nearest_plane(scene_.planes(), origin_[l], direction_[l]);
            set_ray(packet.ray, l, origin_[l], direction_[l], kMinHitDistance,
                    plane_hits[l].t);
            packet.hit.geomID[l] = RTC_INVALID_GEOMETRY_ID;
        }
        if (!any) return false;
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        context.flags = depth == 0 ? RTC_INTERSECT_CONTEXT_FLAG_COHERENT
                                   : RTC_INTERSECT_CONTEXT_FLAG_INCOHERENT;
        rtcIntersect8(valid, scene_.handle(), &context, &packet);

        for (int l = 0; l < kLanes; ++l) {
            if (!active_[l]) continue;
            const V3 o = origin_[l];
            const V3 d = direction_[l];
            if (packet.hit.geomID[l] != RTC_INVALID_GEOMETRY_ID) {
                const float t = packet.ray.tfar[l];
                const std::uint32_t sphere = packet.hit.primID[l];
                point_[l] = add(o, scale(d, t));
                normal_[l] = normalize(sub(point_[l], load(&scene_.spheres()[4 * sphere])));
                material_[l] = &scene_.materials()[sphere];
            } else if (plane_hits[l].index >= 0) {
                const FloatPlane& plane = scene_.planes()[plane_hits[l].index];
                const V3 n = load(plane.normal);
                point_[l] = add(o, scale(d, plane_hits[l].t));
                normal_[l] = dot(d, n) < 0.0f ? n : negate(n);
                material_[l] = &scene_.materials()[plane.object];
            } else {
                paths_[l].tail = sky(d);
                active_[l] = false;
                continue;
            }
            offset_origin_[l] = add(point_[l], scale(normal_[l], kSurfaceOffset));
            diffuse_[l] = {0.09f, 0.09f, 0.11f};
            specular_[l] = {0.0f, 0.0f, 0.0f};
        }
        for (const FloatLight& light : scene_.lights()) shade_light(light, depth);

        bool reflects = false;
        for (int l = 0; l < kLanes; ++l) {
            if (!active_[l]) continue;
            const FloatMaterial& m = *material_[l];
            const V3 local = {m.color[0] * diffuse_[l].x + specular_[l].x,
                              m.color[1] * diffuse_[l].y + specular_[l].y,
                              m.color[2] * diffuse_[l].z + specular_[l].z};
            if (depth == kMaxDepth || m.reflectivity <= 0.0f) {
                paths_[l].tail = clamp01(local);
                active_[l] = false;
                continue;
            }
            Path& path = paths_[l];
            path.local[path.reflections] = local;
            path.reflectivity[path.reflections] = m.reflectivity;
            ++path.reflections;
            direction_[l] = normalize(reflect(direction_[l], normal_[l]));
            origin_[l] = offset_origin_[l];
            reflects = true;
        }
        return reflects;
    }

    // Adds one light's terms to every active hit it reaches. The weights come first, so
    // that a light adding nothing at a hit (behind it and without a highlight, or of
    // intensity 0) casts no shadow ray there.
    void shade_light(const FloatLight& light, int depth) {
        alignas(32) RTCRay8 shadows;
        alignas(32) int valid[kLanes];
        float diffuse_weight[kLanes];
        float specular_weight[kLanes];
        bool any = false;
        const V3 position = load(light.position);
        for (int l = 0; l < kLanes; ++l) {
            valid[l] = 0;
            if (!active_[l]) continue;
            const FloatMaterial& m = *material_[l];
            const V3 to_light = sub(position, point_[l]);
            float d2 = dot(to_light, to_light);
            if (!(d2 > 1.0f)) d2 = 1.0f;
            const float dist = std::sqrt(d2);
            const V3 ld = scale(to_light, 1.0f / dist);
            float a = light.intensity / d2;
            if (!(a < kFalloffCap)) a = kFalloffCap;
            float diff = dot(normal_[l], ld);
            if (!(diff > 0.0f)) diff = 0.0f;
            const V3 r = normalize(reflect(negate(ld), normal_[l]));
            float sd = dot(r, negate(direction_[l]));
            if (!(sd > 0.0f)) sd = 0.0f;
            // pow(0, y) is 0 for the shininess range (y >= 1): no call where the
            // highlight is known to be zero.
            const float s = sd > 0.0f && m.specular != 0.0f
                                ? std::pow(sd, m.shininess) * m.specular
                                : 0.0f;
            diffuse_weight[l] = a * diff;
            specular_weight[l] = a * s;
            if (diffuse_weight[l] == 0.0f && specular_weight[l] == 0.0f) continue;
            const float limit = dist - kShadowTolerance;
            if (plane_blocks(scene_.planes(), offset_origin_[l], ld, limit)) continue;
            valid[l] = -1;
            any = true;
            set_ray(shadows, l, offset_origin_[l], ld, kMinHitDistance, limit);
        }
        if (!any) return;
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        context.flags = depth == 0 ? RTC_INTERSECT_CONTEXT_FLAG_COHERENT
                                   : RTC_INTERSECT_CONTEXT_FLAG_INCOHERENT;
        rtcOccluded8(valid, scene_.handle(), &context, &shadows);
        const V3 color = load(light.color);
        for (int l = 0; l < kLanes; ++l) {
            // The library marks an occluded ray by setting its far limit to -inf.
            if (valid[l] == 0 || !(shadows.tfar[l] >= 0.0f)) continue;
            diffuse_[l] = add(diffuse_[l], scale(color, diffuse_weight[l]));
            specular_[l] = add(specular_[l], scale(color, specular_weight[l]));
        }
    }

    static void set_ray(RTCRay8& rays, int l, V3 o, V3 d, float tnear, float tfar) {
        rays.org_x[l] = o.x;
        rays.org_y[l] = o.y;
        rays.org_z[l] = o.z;
        rays.dir_x[l] = d.x;
        rays.dir_y[l] = d.y;
        rays.dir_z[l] = d.z;
        rays.tnear[l] = tnear;
        rays.tfar[l] = tfar;
        rays.time[l] = 0.0f;
        rays.mask[l] = 0xFFFFFFFFu;
        rays.id[l] = static_cast<unsigned>(l);
        rays.flags[l] = 0;
    }

    const EmbreeScene& scene_;
    bool active_[kLanes] = {};
    V3 origin_[kLanes] = {};
    V3 direction_[kLanes] = {};
    V3 point_[kLanes] = {};
    V3 normal_[kLanes] = {};
    V3 offset_origin_[kLanes] = {};
    V3 diffuse_[kLanes] = {};
    V3 specular_[kLanes] = {};
    const FloatMaterial* material_[kLanes] = {};
    Path paths_[kLanes];
};

}  // namespace

void render_frame(const EmbreeScene& scene, unsigned threads, std::span<std::uint8_t> frame) {
    const std::uint64_t width = scene.camera().width;
    const std::uint64_t height = scene.camera().height;
    std::atomic<std::uint64_t> next_row{0};
    const auto work = [&] {
        PacketRenderer renderer(scene);
        for (std::uint64_t y = next_row++; y < height; y = next_row++) {
            std::uint8_t* row = frame.data() + y * width * 3;
            for (std::uint64_t x = 0; x < width; x += kLanes) {
                const int count = static_cast<int>(std::min<std::uint64_t>(kLanes, width - x));
                renderer.render(y, x, count, row + x * 3);
            }
        }
    };
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < threads; ++i) helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers) helper.join();
}

}  // namespace anchor
