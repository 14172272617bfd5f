#include "trace/batches/batch_path.h"

#include "trace/batches/camera_batch.h"
#include "trace/batches/light_walk_batch.h"
#include "trace/batches/lone_light_batch.h"
#include "trace/batches/row_kernels.h"

namespace tavelorn {

// Both batch tracers keep their per-ray results in stack arrays of their own maximum size, so a
// larger batch would write past them.
static_assert(kMaxBatchRays <= kMaxLoneLightBatch && kMaxBatchRays <= kMaxCameraBatch);

BatchPath batch_path(const ShadowMemo& memo) {
    if (memo.scene().scene().object_count() == 0) return BatchPath::kSky;
    if (serves_lone_light_batches(memo)) return BatchPath::kLoneLight;
    if (serves_light_walk_batches(memo)) return BatchPath::kLightWalk;
    if (!memo.scene().uses_list_scan()) return BatchPath::kCameraBatch;
    return BatchPath::kPerRay;
}

void trace_batch(const ShadowMemo& memo, BatchPath path, Vec3 origin, const Vec3* directions,
                 std::size_t count, double* channels) {
    switch (path) {
        case BatchPath::kSky:
            sky_channels(directions, count, channels);
            return;
        case BatchPath::kLoneLight:
            trace_lone_light_batch(memo, origin, directions, count, channels);
            return;
        case BatchPath::kCameraBatch:
            trace_camera_batch(memo, origin, directions, count, channels);
            return;
        case BatchPath::kLightWalk:
            trace_light_walk_batch(memo, origin, directions, count, channels);
            return;
        case BatchPath::kPerRay:
            for (std::size_t i = 0; i < count; ++i) {
                const Vec3 colour = trace(memo, Ray{origin, directions[i]}, 0);
                channels[3 * i] = colour.x;
                channels[3 * i + 1] = colour.y;
                channels[3 * i + 2] = colour.z;
            }
            return;
    }
}

}  // namespace tavelorn
