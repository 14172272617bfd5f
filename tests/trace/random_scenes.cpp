#include "random_scenes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <limits>
#include <string>
#include <variant>

namespace tavelorn::testing {
namespace {

// Half the materials get a reflectivity of exactly 0, which a range draw would almost never give.
// The initialisers run in the order written, so the draws keep a fixed order, but their number
// varies with the chances taken.
Material random_material(Rng& rng) {
    return Material{.color = {rng.unit(), rng.unit(), rng.unit()},
                    .reflectivity = rng.chance(0.5) ? rng.between(0.0, 0.95) : 0.0,
                    // Matte surfaces are common, and the shader skips work on them.
                    .specular = rng.chance(0.3) ? 0.0 : rng.between(0.0, 2.0),
                    .shininess = rng.between(1.0, 512.0)};
}

void add_sphere(Scene& scene, Vec3 center, double radius, Rng& rng) {
    scene.spheres.push_back(Sphere{center, radius, random_material(rng)});
}

// Puts object at a random place among the scene's objects of its kind.
void insert_at_random(Scene& scene, const SceneObject& object, Rng& rng) {
    const auto insert = [&rng](auto& list, const auto& item) {
        const std::size_t at = rng.below(list.size() + 1);
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), item);
    };
    if (const auto* sphere = std::get_if<Sphere>(&object)) {
        insert(scene.spheres, *sphere);
    } else {
        insert(scene.planes, std::get<Plane>(object));
    }
}

void push_back(Scene& scene, const SceneObject& object) {
    if (const auto* sphere = std::get_if<Sphere>(&object)) {
        scene.spheres.push_back(*sphere);
    } else {
        scene.planes.push_back(std::get<Plane>(object));
    }
}

// An axis other than 0 or 1 counts as z. v may be negative, which gives the opposite direction.
Vec3 axis_vector(int axis, double v) {
    return axis == 0 ? Vec3{v, 0, 0} : axis == 1 ? Vec3{0, v, 0} : Vec3{0, 0, v};
}

// A plane touching a random sphere on a random axis-aligned or general side, so rays along
// that normal meet sphere and plane at the same distance.
void add_tangent_plane(Scene& scene, Rng& rng) {
    if (scene.spheres.empty()) return;
    const Sphere& s = scene.spheres[rng.below(scene.spheres.size())];
    const Vec3 n = rng.chance(0.6) ? axis_vector(static_cast<int>(rng.below(3)),
                                                 rng.chance(0.5) ? 1.0 : -1.0)
                                   : rng.direction();
    const Vec3 point = add(s.center, scale(n, s.radius));
    scene.planes.push_back(Plane{point, n, random_material(rng)});
}

void add_lights(Scene& scene, Rng& rng, double half) {
    // Now and then many, so the shader's light blocks run full and with a tail.
    const std::size_t count = rng.chance(0.25) ? 5 + rng.below(16) : 1 + rng.below(4);
    for (std::size_t i = 0; i < count; ++i) {
        const double intensity = rng.chance(0.2) ? 0.0 : rng.log_between(0.1, 2000.0);
        Vec3 position = rng.in_box(half * 1.5);
        // Close to a surface, so shadow directions come out shorter than unit length.
        if (rng.chance(0.3) && scene.object_count() != 0) {
            if (const std::size_t i = rng.below(scene.object_count()); scene.is_sphere(i)) {
                const Sphere& s = scene.spheres[i];
                position = add(s.center, scale(rng.direction(), s.radius + rng.unit()));
            }
        }
        scene.lights.push_back(
            PointLight{position, intensity, {rng.unit(), rng.unit(), rng.unit()}});
    }
}

void shuffle_spheres(Scene& scene, Rng& rng) {
    for (std::size_t i = scene.spheres.size(); i > 1; --i) {
        std::swap(scene.spheres[i - 1], scene.spheres[rng.below(i)]);
    }
}

void lattice(Scene& scene, Rng& rng, std::size_t n) {
    const int side = std::max(2, static_cast<int>(std::cbrt(static_cast<double>(n))));
    const double r = rng.chance(0.5) ? 0.5 : 0.25;
    for (int i = 0; i < side; ++i) {
        for (int j = 0; j < side; ++j) {
            for (int k = 0; k < side; ++k) {
                add_sphere(scene, {double(i), double(j), double(k)}, rng.chance(0.8) ? r : 0.5,
                           rng);
            }
        }
    }
    // A few exact copies later in the list: ties that the earlier sphere must win.
    const std::size_t copies = scene.spheres.size() / 8;
    for (std::size_t c = 0; c < copies; ++c) {
        const Sphere s = scene.spheres[rng.below(scene.spheres.size())];
        add_sphere(scene, s.center, s.radius, rng);
    }
    // Planes along the lattice's outer faces.
    scene.planes.push_back(Plane{{0, 0, -r}, {0, 0, 1}, random_material(rng)});
    scene.planes.push_back(Plane{{-0.5, 0, 0}, {1, 0, 0}, random_material(rng)});
}

void duplicates(Scene& scene, Rng& rng, std::size_t n) {
    // About six spheres fall on each distinct one: n = 60 draws from 10. The minimum of 2 keeps
    // the pool from being empty when n is small.
    const std::size_t distinct = std::max<std::size_t>(2, n / 6);
    std::vector<std::pair<Vec3, double>> spheres;
    for (std::size_t i = 0; i < distinct; ++i) {
        spheres.push_back({rng.in_box(6.0), rng.log_between(0.05, 2.0)});
    }
    for (std::size_t i = 0; i < n; ++i) {
        // The references stay valid because the pool is not changed once it is filled.
        const auto& [c, r] = spheres[rng.below(distinct)];
        // Some copies share only the centre.
        add_sphere(scene, c, rng.chance(0.7) ? r : r * 0.5, rng);
    }
    shuffle_spheres(scene, rng);
}

void nested(Scene& scene, Rng& rng, std::size_t n) {
    while (scene.object_count() < n) {
        const Vec3 c = rng.in_box(8.0);
        double r = rng.log_between(0.5, 4.0);
        const std::size_t shells = 1 + rng.below(4);
        for (std::size_t s = 0; s < shells; ++s, r *= 0.5) add_sphere(scene, c, r, rng);
        // A sphere touching the outer shell along an axis.
        const int axis = static_cast<int>(rng.below(3));
        const double r2 = rng.log_between(0.1, 2.0);
        add_sphere(scene, add(c, axis_vector(axis, r * 2.0 + r2)), r2, rng);
    }
}

// The optional last sphere encloses the whole box of centres. Its own centre is at most 0.1 * half
// off on an axis, so the farthest corner is sqrt(3) * 1.1 * half, about 1.91 * half away, within
// its radius of 2 * half.
void scattered(Scene& scene, Rng& rng, std::size_t n) {
    const double half = rng.log_between(1.0, 1e4);
    for (std::size_t i = 0; i < n; ++i) {
        // half is at least 1, so the upper bound is at least 0.2 and stays above the lower one.
        add_sphere(scene, rng.in_box(half), rng.log_between(0.0001, half * 0.2), rng);
    }
    // One huge sphere around much of the scene: many rays start inside it.
    if (rng.chance(0.5)) add_sphere(scene, rng.in_box(half * 0.1), half * 2.0, rng);
}

void flat(Scene& scene, Rng& rng, std::size_t n) {
    const double z = rng.between(-2.0, 2.0);
    for (std::size_t i = 0; i < n; ++i) {
        const double r = rng.chance(0.1)   ? 0.0
                         : rng.chance(0.1) ? -rng.between(0.1, 1.0)
                                           : rng.log_between(0.0001, 1.0);
        add_sphere(scene, {rng.between(-10, 10), rng.between(-10, 10), z}, r, rng);
    }
    scene.planes.push_back(Plane{{0, 0, z}, {0, 0, 1}, random_material(rng)});
}

void clustered(Scene& scene, Rng& rng, std::size_t n) {
    const std::size_t clusters = 2 + rng.below(4);
    std::vector<Vec3> centres;
    for (std::size_t c = 0; c < clusters; ++c) centres.push_back(rng.in_box(200.0));
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3 c = centres[rng.below(clusters)];
        add_sphere(scene, add(c, rng.in_box(1.0)), rng.log_between(0.001, 0.5), rng);
    }
    for (int p = 0; p < 2; ++p) {
        scene.planes.push_back(Plane{rng.in_box(100.0), rng.direction(), random_material(rng)});
    }
}

// The magnitude of the ordinary spheres' centres; outliers do not count.
double scene_half_size(const Scene& scene) {
    double half = 1.0;
    for (const Sphere& s : scene.spheres) {
        const double m =
            std::max({std::abs(s.center.x), std::abs(s.center.y), std::abs(s.center.z)});
        if (m <= 1e29) half = std::max(half, m);
    }
    return half;
}

// Numbers no box can bound exactly, and their neighbours on the edge of the range that
// the hierarchy takes.
double outlier_number(Rng& rng) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 1e30 and the nextafter value are adjacent doubles, so they tell apart a range check that
    // includes its limit from one that is off by a single step.
    const double numbers[] = {nan,
                              -nan,
                              kInf,
                              -kInf,
                              1e30,
                              -1e30,
                              std::nextafter(1e30, kInf),
                              2e30,
                              -2e30,
                              1e300,
                              std::numeric_limits<double>::max()};
    return numbers[rng.below(std::size(numbers))];
}

// Changes one component in place and leaves the other two as they were, so a point or normal is
// still mostly ordinary.
void set_random_component(Vec3& v, Rng& rng) {
    const int axis = static_cast<int>(rng.below(3));
    (axis == 0 ? v.x : axis == 1 ? v.y : v.z) = outlier_number(rng);
}

// Spheres and planes with an outlying number, inserted at random places among the
// ordinary objects, with now and then a copy of one of them further on; some ordinary
// objects get a non-finite material instead.
void add_outliers(Scene& scene, Rng& rng) {
    const std::size_t count = 1 + rng.below(5);
    for (std::size_t i = 0; i < count; ++i) {
        SceneObject object;
        if (rng.chance(0.6)) {
            Sphere s{rng.in_box(scene_half_size(scene)), rng.log_between(0.01, 10.0),
                     random_material(rng)};
            if (rng.chance(0.3)) {
                s.radius = outlier_number(rng);
            } else {
                set_random_component(s.center, rng);
            }
            object = s;
        } else {
            Plane p{rng.in_box(scene_half_size(scene)), rng.direction(), random_material(rng)};
            if (rng.chance(0.5)) {
                set_random_component(p.point, rng);
            } else {
                set_random_component(p.normal, rng);
            }
            object = p;
        }
        insert_at_random(scene, object, rng);
        if (rng.chance(0.3)) push_back(scene, object);
    }
    const auto odd_material = [&rng](Material& m) {
        if (!rng.chance(0.05)) return;
        set_random_component(m.color, rng);
        if (rng.chance(0.5)) m.specular = outlier_number(rng);
    };
    for (Sphere& sphere : scene.spheres) odd_material(sphere.material);
    for (Plane& plane : scene.planes) odd_material(plane.material);
}

// A number that is not finite, of either sign, and now and then one beyond the hierarchy's
// range.
double non_finite_number(Rng& rng) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double numbers[] = {nan, -nan, kInf, -kInf};
    // outlier_number has finite entries too, so about 87% of the results are not finite: 0.8 plus
    // 0.2 * 4 / 11.
    if (rng.chance(0.2)) return outlier_number(rng);
    return numbers[rng.below(std::size(numbers))];
}

// Mostly a mirror: the NaN faults lie on reflected rays.
Material mirror_material(Rng& rng) {
    Material m = random_material(rng);
    // The other fifth keep the draw of random_material, which is 0 half the time, so about one
    // material in ten does not reflect at all.
    if (rng.chance(0.8)) m.reflectivity = rng.between(0.1, 0.95);
    return m;
}

// In front of a camera near the origin, which looks along +x.
Vec3 ahead(Rng& rng) { return add(Vec3{4, 0, 0}, rng.in_box(3.0)); }

// Huge spheres whose boxes nearly all overlap, with a few small ones among them.
void huge(Scene& scene, Rng& rng, std::size_t n) {
    // Centres lie at most 200 * sqrt(3), about 346, apart, while the large radii start at 1e5.
    // Each large sphere therefore contains the centres of all the others, and splitting by
    // position hardly separates their boxes.
    for (std::size_t i = 0; i < n; ++i) {
        if (rng.chance(0.1)) {
            add_sphere(scene, rng.in_box(100.0), rng.log_between(0.1, 10.0), rng);
        } else {
            add_sphere(scene, rng.in_box(100.0), rng.between(1e5, 1e6), rng);
        }
    }
}

// A random sphere of the scene, if it has any.
const Sphere* pick_sphere(const Scene& scene, Rng& rng) {
    for (int attempt = 0; attempt < 8 && scene.object_count() != 0; ++attempt) {
        const std::size_t i = rng.below(scene.object_count());
        if (scene.is_sphere(i)) return &scene.spheres[i];
    }
    return nullptr;
}

double component(Vec3 v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }
void set_component(Vec3& v, int axis, double x) {
    (axis == 0 ? v.x : axis == 1 ? v.y : v.z) = x;
}

// A unit direction perpendicular to d.
Vec3 perpendicular(Vec3 d, Rng& rng) {
    for (;;) {
        const Vec3 v = rng.direction();
        // Takes away the part of v that lies along d, which leaves a perpendicular rest only if d
        // has unit length.
        const Vec3 p = sub(v, scale(d, dot(v, d)));
        // When v is nearly parallel to d the rest is tiny and mostly rounding error, so
        // normalising it would give a poor perpendicular; another v is drawn instead.
        if (dot(p, p) > 1e-6) return normalize(p);
    }
}

// The ray's line passes the centre at a distance of offset, because p is perpendicular to d.
// Starting from that closest point and stepping back along d keeps the distance.
Ray grazing_ray(const Sphere& s, Rng& rng, double half) {
    const Vec3 d = rng.direction();
    const Vec3 p = perpendicular(d, rng);
    // The radius can be negative, as in the flat scenes, and the rim lies at its magnitude.
    const double r = std::abs(s.radius);
    // Right at the rim, a hair inside or outside.
    const double offset = r * (1.0 + rng.between(-1e-12, 1e-12) * (rng.chance(0.5) ? 1 : 1e4));
    // For r = 2 the offset differs from 2 by at most 2e-12, or by at most 2e-8 when the factor 1e4
    // is drawn.
    const Vec3 tangent_point = add(s.center, scale(p, offset));
    const double back =
        rng.chance(0.3) ? rng.log_between(1e-3, 1.0) : rng.between(0.0, 3 * half);
    return Ray{sub(tangent_point, scale(d, back)), d};
}

// Along a face of the sphere's box: one origin coordinate on the box plane, and that
// direction component zero (of either sign).
Ray face_ray(const Sphere& s, Rng& rng, double half) {
    const int axis = static_cast<int>(rng.below(3));
    const double r = std::abs(s.radius);
    Vec3 o = add(s.center, rng.in_box(r * 1.5));
    // Set after the random offset, so this coordinate is centre plus or minus r itself, with no
    // further rounding.
    set_component(o, axis, component(s.center, axis) + (rng.chance(0.5) ? r : -r));
    Vec3 d = rng.direction();
    set_component(d, axis, 0.0);
    d = normalize(d);
    // If the vector is zero here, the next axis round stands in, so that the ray still has a
    // direction: x when axis is 2.
    if (dot(d, d) == 0.0) d = axis_vector((axis + 1) % 3, 1.0);
    // The sign of the zero matters to code that divides by the direction, since 1 / 0.0 is inf and
    // 1 / -0.0 is -inf. It is set last so that normalize cannot alter it.
    set_component(d, axis, rng.chance(0.5) ? 0.0 : -0.0);
    // The step along axis is a zero times a finite number, so the origin stays exactly on the box
    // plane.
    o = sub(o, scale(d, rng.between(0.0, half)));
    return Ray{o, d};
}

// Along an edge of the sphere's box: two origin coordinates on box planes, the direction
// along the third axis.
Ray edge_ray(const Sphere& s, Rng& rng, double half) {
    const int axis = static_cast<int>(rng.below(3));
    const double r = std::abs(s.radius);
    Vec3 o = s.center;
    for (int a = 0; a < 3; ++a) {
        if (a != axis) set_component(o, a, component(s.center, a) + (rng.chance(0.5) ? r : -r));
    }
    const double sign = rng.chance(0.5) ? 1.0 : -1.0;
    // Steps back from the centre against the direction of travel, so the ray starts level with the
    // centre or before it, at times within the length of the box.
    set_component(o, axis, component(s.center, axis) - sign * rng.between(0.0, half));
    // The components start as zeros of random sign and one is then overwritten with 1 or -1, so
    // the length is exactly 1 and needs no normalize.
    Vec3 d{rng.chance(0.5) ? 0.0 : -0.0, rng.chance(0.5) ? 0.0 : -0.0,
           rng.chance(0.5) ? 0.0 : -0.0};
    set_component(d, axis, sign);
    return Ray{o, d};
}

// A ray as shading spawns it: from just off a hit point, reflected or toward a point.
Ray secondary_ray(const Scene& scene, Rng& rng, double half) {
    // The first ray is traced only to find a surface point; when it misses, it is returned itself,
    // so this always gives a ray.
    const Ray first{rng.in_box(half * 1.5), rng.direction()};
    const std::optional<HitRecord> hit = nearest_hit(scene, first);
    if (!hit) return first;
    // The small step along the normal keeps the new origin off the surface it leaves.
    const Vec3 origin = add(hit->point, scale(hit->normal, 0.0004));
    if (rng.chance(0.5)) return Ray{origin, normalize(reflect(first.direction, hit->normal))};
    // Toward a point up to two units away: shorter than unit length when it is close.
    const Vec3 to =
        sub(add(hit->point, scale(rng.direction(), rng.between(0.0, 2.0))), hit->point);
    double d2 = dot(to, to);
    // A vector of length 0.5 has d2 = 0.25, is divided by 1 and stays 0.5 long; one of length 2
    // has d2 = 4 and is scaled to 1. The negated test also turns a NaN d2 into 1.
    if (!(d2 > 1.0)) d2 = 1.0;
    return Ray{origin, scale(to, 1.0 / std::sqrt(d2))};
}

}  // namespace

// The switch has no default, so compilers can warn when a new kind is missing; the return after it
// serves values outside the enum.
std::string scene_kind_name(SceneKind kind) {
    switch (kind) {
        case SceneKind::kLattice:
            return "lattice";
        case SceneKind::kDuplicates:
            return "duplicates";
        case SceneKind::kNested:
            return "nested";
        case SceneKind::kScattered:
            return "scattered";
        case SceneKind::kFlat:
            return "flat";
        case SceneKind::kClustered:
            return "clustered";
        case SceneKind::kOutliers:
            return "outliers";
        case SceneKind::kHuge:
            return "huge";
    }
    return "unknown";
}

// The Rng seeded here is the only source of chance, so within one build the arguments fix the
// scene. The sphere count is a target: for 100 a lattice has 64 on the grid and 8 copies.
Scene random_scene(SceneKind kind, std::uint64_t seed, std::size_t spheres) {
    Rng rng(seed);
    Scene scene;
    switch (kind) {
        case SceneKind::kLattice:
            lattice(scene, rng, spheres);
            break;
        case SceneKind::kDuplicates:
            duplicates(scene, rng, spheres);
            break;
        case SceneKind::kNested:
            nested(scene, rng, spheres);
            break;
        case SceneKind::kScattered:
            scattered(scene, rng, spheres);
            break;
        case SceneKind::kFlat:
            flat(scene, rng, spheres);
            break;
        case SceneKind::kClustered:
            clustered(scene, rng, spheres);
            break;
        case SceneKind::kOutliers:
            if (rng.chance(0.5)) {
                scattered(scene, rng, spheres);
            } else {
                clustered(scene, rng, spheres);
            }
            break;
        case SceneKind::kHuge:
            huge(scene, rng, spheres);
            break;
    }
    // Zero to two planes, added before any outliers, so they touch spheres with ordinary numbers.
    const std::size_t tangent_planes = rng.below(3);
    for (std::size_t i = 0; i < tangent_planes; ++i) add_tangent_plane(scene, rng);
    add_lights(scene, rng, scene_half_size(scene));
    // After the lights, which must stay finite for the scene to be accelerated.
    if (kind == SceneKind::kOutliers) add_outliers(scene, rng);
    // The position is finite even in an outlier scene, and since the box is half as wide again as
    // the centres' extent, the camera may stand among the objects or outside them.
    scene.camera = Camera{.width = 16,
                          .height = 16,
                          .field_of_view = 55.0,
                          .position = rng.in_box(scene_half_size(scene) * 1.5)};
    return scene;
}

Ray random_ray(const Scene& scene, Rng& rng) {
    const double half = scene_half_size(scene);
    // May be null, so the cases that need a sphere check it and otherwise break to the general ray
    // at the end.
    const Sphere* s = pick_sphere(scene, rng);
    switch (rng.below(10)) {
        case 0:
            break;
        case 1:
            if (s) {
                const Vec3 o = rng.in_box(half * 1.5);
                return Ray{o, normalize(sub(s->center, o))};
            }
            break;
        case 2:
            if (s) return grazing_ray(*s, rng, half);
            break;
        case 3:
            if (s) return face_ray(*s, rng, half);
            break;
        case 4:
            if (s) return edge_ray(*s, rng, half);
            break;
        case 5:
            if (s) {
                // The distance from the centre is a fraction of the radius's magnitude, so the
                // origin lies within the sphere, and a zero radius puts it at the centre.
                const double r = std::abs(s->radius);
                return Ray{add(s->center, scale(rng.direction(), r * rng.unit())),
                           rng.direction()};
            }
            break;
        // Two of the ten cases lead here, so secondary rays come up twice as often as the other
        // sorts.
        case 6:
        case 7:
            return secondary_ray(scene, rng, half);
        case 8:
            return Ray{rng.in_box(half * 1.5), scale(rng.direction(), rng.between(0.0, 1.0))};
        case 9: {
            // Axis-aligned from a lattice-like point: integer and half-integer coordinates.
            const auto coord = [&] { return std::round(rng.between(-half, half) * 2.0) * 0.5; };
            Vec3 d{rng.chance(0.5) ? 0.0 : -0.0, rng.chance(0.5) ? 0.0 : -0.0,
                   rng.chance(0.5) ? 0.0 : -0.0};
            set_component(d, static_cast<int>(rng.below(3)), rng.chance(0.5) ? 1.0 : -1.0);
            // coord rounds to the nearest half: 1.3 is doubled to 2.6, rounded to 3 and halved to
            // 1.5. Lattice centres lie on whole numbers and the faces of its 0.5 spheres on
            // halves, so such rays often run exactly along them.
            return Ray{{coord(), coord(), coord()}, d};
        }
    }
    return Ray{rng.in_box(half * 1.5), rng.direction()};
}

Scene random_nan_scene(std::uint64_t seed) {
    Rng rng(seed);
    Scene scene;
    for (std::size_t i = rng.below(4); i > 0; --i) {
        scene.spheres.push_back(
            Sphere{ahead(rng), rng.log_between(0.2, 2.0), mirror_material(rng)});
    }
    for (std::size_t i = rng.below(2); i > 0; --i) {
        scene.planes.push_back(Plane{ahead(rng), rng.direction(), mirror_material(rng)});
    }
    add_lights(scene, rng, 4.0);
    const std::size_t odd_planes = 1 + rng.below(4);
    const std::size_t odd_spheres = rng.below(2);
    for (std::size_t i = 0; i < odd_planes + odd_spheres; ++i) {
        SceneObject object;
        if (i < odd_planes) {
            Plane p{ahead(rng), rng.direction(), mirror_material(rng)};
            Vec3& v = rng.chance(0.5) ? p.point : p.normal;
            (rng.chance(0.5) ? v.x : rng.chance(0.5) ? v.y : v.z) = non_finite_number(rng);
            if (rng.chance(0.3))
                set_random_component(rng.chance(0.5) ? p.point : p.normal, rng);
            object = p;
        } else {
            Sphere s{ahead(rng), rng.log_between(0.2, 2.0), mirror_material(rng)};
            (rng.chance(0.5) ? s.center.x : s.center.y) = non_finite_number(rng);
            object = s;
        }
        insert_at_random(scene, object, rng);
    }
    scene.camera = Camera{.width = 2 + rng.below(6),
                          .height = 2 + rng.below(5),
                          .field_of_view = rng.between(30.0, 120.0),
                          .position = rng.in_box(1.0)};
    return scene;
}

namespace {

// A number as the scene reader reads it. A sign ends a word there, so an exponent is
// written without one, and a value that needs a negative exponent in fixed point.
std::string file_number(double v) {
    // The sign is read with signbit because comparing a NaN with 0 is always false.
    if (std::isnan(v)) return std::signbit(v) ? "-nan" : "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char text[512];
    // Seventeen significant digits are enough to read back the same double.
    std::snprintf(text, sizeof text, "%.17g", v);
    std::string number = text;
    if (number.find("e-") != std::string::npos) {
        // Forty decimals leave 36 digits for 1e-5, whose first digit is in the fifth place. From
        // below about 1e-24 fewer than 17 remain, so such values are rounded.
        std::snprintf(text, sizeof text, "%.40f", v);
        return text;
    }
    if (const std::size_t plus = number.find("e+"); plus != std::string::npos) {
        // Drops just the plus sign, so 1e+30 becomes 1e30.
        number.erase(plus + 1, 1);
    }
    return number;
}

// Starts with a space and ends without one, so the pieces can be joined directly after a brace or
// another value.
std::string vec_keys(const char* x, const char* y, const char* z, Vec3 v) {
    return std::string(" ") + x + " = " + file_number(v.x) + " " + y + " = " +
           file_number(v.y) + " " + z + " = " + file_number(v.z);
}

std::string material_keys(const Material& m) {
    return vec_keys("r", "g", "b", scale(m.color, 255.0)) +
           " reflectivity = " + file_number(m.reflectivity) +
           " specular = " + file_number(m.specular) +
           " shininess = " + file_number(m.shininess);
}

}  // namespace

std::string scene_file_text(const Scene& scene) {
    const Camera& c = scene.camera;
    std::string text = "camera = { width = " + std::to_string(c.width) +
                       " height = " + std::to_string(c.height) +
                       " fieldOfView = " + file_number(c.field_of_view) +
                       vec_keys("x", "y", "z", c.position) + " }\n";
    for (const Sphere& s : scene.spheres) {
        text += "sphere = {" + vec_keys("x", "y", "z", s.center) +
                " radius = " + file_number(s.radius) + material_keys(s.material) + " }\n";
    }
    for (const Plane& p : scene.planes) {
        text += "plane = {" + vec_keys("x", "y", "z", p.point) +
                vec_keys("normal_x", "normal_y", "normal_z", p.normal) +
                material_keys(p.material) + " }\n";
    }
    for (const PointLight& light : scene.lights) {
        text += "point = {" + vec_keys("x", "y", "z", light.position) +
                " intensity = " + file_number(light.intensity) +
                vec_keys("r", "g", "b", scale(light.color, 255.0)) + " }\n";
    }
    return text;
}

// Hexadecimal digits carry a double without rounding, such as 0x1p-1 for 0.5. A number takes at
// most 24 characters, so six of them and the punctuation fit the buffer.
std::string ray_source(const Ray& ray) {
    char text[256];
    std::snprintf(text, sizeof text, "Ray{{%a, %a, %a}, {%a, %a, %a}}", ray.origin.x,
                  ray.origin.y, ray.origin.z, ray.direction.x, ray.direction.y,
                  ray.direction.z);
    return text;
}

}  // namespace tavelorn::testing
