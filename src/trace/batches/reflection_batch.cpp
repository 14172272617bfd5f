#include "trace/batches/reflection_batch.h"

#include <algorithm>
#include <optional>

#include "trace/batches/four_hit_shading.h"

namespace tavelorn {
namespace {

void set_colour(double* channels, Vec3 colour) {
    channels[0] = colour.x;
    channels[1] = colour.y;
    channels[2] = colour.z;
}

Vec3 colour_of(const double* channels) { return {channels[0], channels[1], channels[2]}; }

}  // namespace

ReflectionBatch::ReflectionBatch(const ShadowMemo& memo)
    : memo_(memo), four_hits_(shades_four_hits(memo)) {}

void ReflectionBatch::shade(std::size_t pixel, const Ray& ray, const HitRecord& hit) {
    const std::size_t path = path_count_++;
    paths_[path].pixel = pixel;
    paths_[path].reflections = 0;
    camera_.add(ray, path, &hit);
}

void ReflectionBatch::add_local(const Level& level, std::size_t i, int depth, Vec3 local,
                                Level& next) {
    const HitRecord& hit = *level.hits[i];
    Path& p = paths_[level.paths[i]];
    if (!shading::reflects(depth, hit.material)) {
        set_colour(p.deepest, shading::clamp01(local));
        return;
    }
    set_colour(p.local[p.reflections], local);
    p.reflectivity[p.reflections] = hit.material.reflectivity;
    ++p.reflections;
    const Vec3 view{level.dx[i], level.dy[i], level.dz[i]};
    next.add(shading::reflected_ray(view, hit, shading::offset_origin(hit)), level.paths[i],
             nullptr);
}

void ReflectionBatch::shade_level(const Level& level, int depth, Level& next) {
    const HitRecord* waiting[4];
    Vec3 views[4];
    std::size_t waiting_rays[4];
    std::size_t waiting_count = 0;
    const auto shade_waiting = [&] {
        Vec3 locals[4];
        local_colours_of_four(memo_, waiting, views, waiting_count, locals);
        for (std::size_t j = 0; j < waiting_count; ++j) {
            add_local(level, waiting_rays[j], depth, locals[j], next);
        }
        waiting_count = 0;
    };
    for (std::size_t i = 0; i < level.count; ++i) {
        const Ray ray = level.ray(i);
        const HitRecord* hit = level.hits[i];
        if (hit == nullptr) {
            set_colour(paths_[level.paths[i]].deepest, shading::sky_colour(ray.direction));
        } else if (four_hits_) {
            waiting[waiting_count] = hit;
            views[waiting_count] = ray.direction;
            waiting_rays[waiting_count] = i;
            if (++waiting_count == 4) shade_waiting();
        } else {
            const Vec3 local =
                shading::local_colour(memo_, ray.direction, *hit, shading::offset_origin(*hit));
            add_local(level, i, depth, local, next);
        }
    }
    if (waiting_count != 0) shade_waiting();
}

void ReflectionBatch::find_hits(Level& level, std::optional<HitRecord>* found) const {
    const AcceleratedScene& scene = memo_.scene();
    std::size_t first = 0;
    if (scene.scans_scattered_rays()) {
        for (; first + 4 <= level.count; first += 4) {
            const Ray group[4] = {level.ray(first), level.ray(first + 1), level.ray(first + 2),
                                  level.ray(first + 3)};
            if (!scene.nearest_hits(group, found + first)) {
                // Out of the four-ray query's range: each ray as the recursion traces it.
                for (std::size_t j = 0; j < 4; ++j)
                    found[first + j] = memo_.nearest_hit(group[j]);
            }
        }
    }
    // The rest one by one: one to three rays seldom pay for a group of four.
    for (std::size_t i = first; i < level.count; ++i)
        found[i] = memo_.nearest_hit(level.ray(i));
    for (std::size_t i = 0; i < level.count; ++i) {
        level.hits[i] = found[i] ? &*found[i] : nullptr;
    }
}

void ReflectionBatch::trace_from(Level& level, int depth) {
    std::optional<HitRecord> found[kMaxCameraBatch];
    Level levels[2];
    Level* current = &level;
    for (; current->count != 0; ++depth) {
        find_hits(*current, found);
        Level& next = levels[depth % 2];
        next.count = 0;
        shade_level(*current, depth, next);
        current = &next;
    }
}

void ReflectionBatch::finish(double* channels) {
    Level reflected;
    shade_level(camera_, 0, reflected);
    if (reflected.count != 0) trace_from(reflected, 1);
    for (std::size_t path = 0; path < path_count_; ++path) {
        const Path& p = paths_[path];
        Vec3 colour = colour_of(p.deepest);
        for (int k = p.reflections - 1; k >= 0; --k) {
            colour = shading::mix_reflection(p.reflectivity[k], colour, colour_of(p.local[k]));
        }
        set_colour(channels + 3 * p.pixel, colour);
    }
}

}  // namespace tavelorn
