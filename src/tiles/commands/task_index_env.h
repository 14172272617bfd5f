#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "tiles/commands/render.h"
#include "tiles/system/process_environment.h"

namespace tavelorn {

// A variable in which a farm's engine hands an array task its index, and the number the
// engine gives its first task.
struct TaskIndexVariable {
    std::string_view name;
    std::string_view engine;
    std::uint64_t base;
};

// Read in this order; the first one set is the index. Help, man page and docs/tiles.md
// list the same table.
inline constexpr TaskIndexVariable kTaskIndexVariables[] = {
    {"SLURM_ARRAY_TASK_ID", "Slurm (--array=0-N)", 0},
    {"JOB_COMPLETION_INDEX", "Kubernetes Indexed Job", 0},
    {"SGE_TASK_ID", "Grid Engine (qsub -t 1-N)", 1},
    {"PBS_ARRAY_INDEX", "PBS Pro (qsub -J 1-N)", 1},
    {"PBS_ARRAYID", "Torque (qsub -t 1-N)", 1},
    {"AWS_BATCH_JOB_ARRAY_INDEX", "AWS Batch", 0},
    {"BATCH_TASK_INDEX", "Google Cloud Batch", 0},
};

// With index_from_environment set: the options with the index put in place, as the tile
// (tile_count tiles) or, with --tasks, as the task. Names the variable and its value when
// none is set, or the value is not a number from the engine's base within range.
std::expected<RenderTaskOptions, std::string> with_environment_index(
    const RenderTaskOptions& options, std::uint64_t tile_count,
    const EnvironmentLookup& environment);

}  // namespace tavelorn
