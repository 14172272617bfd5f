#include "trace/batches/reflection_batch.h"

#include <algorithm>

#include "trace/batches/lone_light_batch.h"

namespace tavelorn {

void set_hit_point(HitPoints& points, std::size_t lane, const HitRecord& hit, Vec3 view) {
    points.px[lane] = hit.point.x;
    points.py[lane] = hit.point.y;
    points.pz[lane] = hit.point.z;
    points.nx[lane] = hit.normal.x;
    points.ny[lane] = hit.normal.y;
    points.nz[lane] = hit.normal.z;
    points.vx[lane] = view.x;
    points.vy[lane] = view.y;
    points.vz[lane] = view.z;
}

ReflectionBatch::ReflectionBatch(const ShadowMemo& memo)
    : memo_(memo), lone_light_(serves_lone_light_batches(memo)) {}

void ReflectionBatch::shade(std::size_t pixel, const Ray& ray, const HitRecord& hit,
                            const LightTerms* lone_light, std::size_t lane) {
    const std::size_t path = path_count_++;
    paths_[path].pixel = pixel;
    paths_[path].reflections = 0;
    add_hit(path, ray, 0, hit, lone_light, lane, first_);
}

void ReflectionBatch::add_hit(std::size_t path, const Ray& ray, int depth, const HitRecord& hit,
                              const LightTerms* lone_light, std::size_t lane, Level& next) {
    Path& p = paths_[path];
    const Vec3 origin = shading::offset_origin(hit);
    const Vec3 local =
        shading::local_colour(memo_, ray.direction, hit, origin, lone_light, lane);
    if (!shading::reflects(depth, hit.material)) {
        p.deepest = shading::clamp01(local);
        return;
    }
    p.local[p.reflections] = local;
    p.reflectivity[p.reflections] = hit.material.reflectivity;
    ++p.reflections;
    next.rays[next.count] = shading::reflected_ray(ray.direction, hit, origin);
    next.paths[next.count] = path;
    ++next.count;
}

void ReflectionBatch::trace_level(const Level& level, int depth, Level& next) {
    std::optional<HitRecord> hits[kMaxCameraBatch];
    const AcceleratedScene& scene = memo_.scene();
    for (std::size_t first = 0; first < level.count; first += 4) {
        const std::size_t n = std::min<std::size_t>(4, level.count - first);
        // A short last group repeats its last ray in the lanes left over.
        Ray group[4];
        for (std::size_t j = 0; j < 4; ++j) group[j] = level.rays[first + std::min(j, n - 1)];
        std::optional<HitRecord> group_hits[4];
        if (scene.nearest_hits(group, group_hits)) {
            for (std::size_t j = 0; j < n; ++j) hits[first + j] = group_hits[j];
        } else {
            // Out of the four-ray query's range: each ray as the recursion traces it.
            for (std::size_t j = 0; j < n; ++j) {
                hits[first + j] = memo_.nearest_hit(level.rays[first + j]);
            }
        }
    }

    std::size_t waiting[4];
    std::size_t waiting_count = 0;
    const auto shade_waiting = [&] {
        HitPoints points;
        for (std::size_t lane = 0; lane < 4; ++lane) {
            // Lanes left over repeat the last hit.
            const std::size_t i = waiting[std::min(lane, waiting_count - 1)];
            set_hit_point(points, lane, *hits[i], level.rays[i].direction);
        }
        LightTerms terms;
        light_terms_four_points(memo_.light_arrays(), 0, points, terms);
        for (std::size_t lane = 0; lane < waiting_count; ++lane) {
            const std::size_t i = waiting[lane];
            add_hit(level.paths[i], level.rays[i], depth, *hits[i], &terms, lane, next);
        }
        waiting_count = 0;
    };
    for (std::size_t i = 0; i < level.count; ++i) {
        if (!hits[i]) {
            paths_[level.paths[i]].deepest = shading::sky_colour(level.rays[i].direction);
        } else if (lone_light_) {
            waiting[waiting_count++] = i;
            if (waiting_count == 4) shade_waiting();
        } else {
            add_hit(level.paths[i], level.rays[i], depth, *hits[i], nullptr, 0, next);
        }
    }
    if (waiting_count != 0) shade_waiting();
}

void ReflectionBatch::finish(double* channels) {
    Level levels[2];
    const Level* level = &first_;
    for (int depth = 1; depth <= kMaxDepth && level->count != 0; ++depth) {
        Level& next = levels[depth % 2];
        next.count = 0;
        trace_level(*level, depth, next);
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
