#include "trace/batches/reflection_batch.h"

#include <algorithm>
#include <optional>

#include "trace/batches/four_hit_shading.h"

namespace tavelorn {

ReflectionBatch::ReflectionBatch(const ShadowMemo& memo)
    : memo_(memo), four_hits_(shades_four_hits(memo)) {}

void ReflectionBatch::shade(std::size_t pixel, const Ray& ray, const HitRecord& hit) {
    const std::size_t path = path_count_++;
    paths_[path].pixel = pixel;
    paths_[path].reflections = 0;
    const std::size_t i = camera_.count++;
    camera_.rays[i] = ray;
    camera_.paths[i] = path;
    camera_.hits[i] = &hit;
}

void ReflectionBatch::add_local(const Level& level, std::size_t i, int depth, Vec3 local,
                                Level& next) {
    const HitRecord& hit = *level.hits[i];
    Path& p = paths_[level.paths[i]];
    if (!shading::reflects(depth, hit.material)) {
        p.deepest = shading::clamp01(local);
        return;
    }
    p.local[p.reflections] = local;
    p.reflectivity[p.reflections] = hit.material.reflectivity;
    ++p.reflections;
    const std::size_t k = next.count++;
    next.rays[k] =
        shading::reflected_ray(level.rays[i].direction, hit, shading::offset_origin(hit));
    next.paths[k] = level.paths[i];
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
        const Ray& ray = level.rays[i];
        const HitRecord* hit = level.hits[i];
        if (hit == nullptr) {
            paths_[level.paths[i]].deepest = shading::sky_colour(ray.direction);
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
    for (std::size_t first = 0; first < level.count; first += 4) {
        const std::size_t n = std::min<std::size_t>(4, level.count - first);
        // A short last group repeats its last ray in the lanes left over.
        Ray group[4];
        for (std::size_t j = 0; j < 4; ++j) group[j] = level.rays[first + std::min(j, n - 1)];
        std::optional<HitRecord> group_hits[4];
        if (scene.nearest_hits(group, group_hits)) {
            for (std::size_t j = 0; j < n; ++j) found[first + j] = group_hits[j];
        } else {
            // Out of the four-ray query's range: each ray as the recursion traces it.
            for (std::size_t j = 0; j < n; ++j) {
                found[first + j] = memo_.nearest_hit(level.rays[first + j]);
            }
        }
    }
    for (std::size_t i = 0; i < level.count; ++i) {
        level.hits[i] = found[i] ? &*found[i] : nullptr;
    }
}

void ReflectionBatch::finish(double* channels) {
    Level levels[2];
    std::optional<HitRecord> found[kMaxCameraBatch];
    const Level* level = &camera_;
    for (int depth = 0; level->count != 0; ++depth) {
        Level& next = levels[depth % 2];
        next.count = 0;
        shade_level(*level, depth, next);
        if (next.count != 0) find_hits(next, found);
        level = &next;
    }
    for (std::size_t path = 0; path < path_count_; ++path) {
        const Path& p = paths_[path];
        Vec3 colour = p.deepest;
        for (int k = p.reflections - 1; k >= 0; --k) {
            colour = shading::mix_reflection(p.reflectivity[k], colour, p.local[k]);
        }
        channels[3 * p.pixel] = colour.x;
        channels[3 * p.pixel + 1] = colour.y;
        channels[3 * p.pixel + 2] = colour.z;
    }
}

}  // namespace tavelorn
