#include "trace/batches/lone_light_batch.h"

#include "trace/batches/camera_batch.h"

namespace tavelorn {

bool serves_lone_light_batches(const ShadowMemo& memo) {
    return !memo.scene().uses_list_scan() && memo.shading_lights().size() == 1 &&
           memo.light_arrays().four_lanes;
}

void trace_lone_light_batch(const ShadowMemo& memo, Vec3 origin, const Vec3* directions,
                            std::size_t count, double* channels) {
    // The camera batch shades its hits four at a time where the lights are few
    // (ReflectionBatch), which sets the one light up for four hits at once.
    trace_camera_batch(memo, origin, directions, count, channels);
}

}  // namespace tavelorn
