#include "tiles/commands/task_index_env.h"

#include "base/parse_count.h"

namespace tavelorn {

std::expected<RenderTaskOptions, std::string> with_environment_index(
    const RenderTaskOptions& options, std::uint64_t tile_count,
    const EnvironmentLookup& environment) {
    if (!options.index_from_environment) return options;
    for (const TaskIndexVariable& variable : kTaskIndexVariables) {
        const auto value = environment(variable.name);
        // A variable set to empty text still counts as set and ends the search here.
        if (!value) continue;
        const std::string named = std::string(variable.name) + "='" + *value + "' (" +
                                  std::string(variable.engine) + ", counting from " +
                                  std::to_string(variable.base) + ")";
        const auto number = parse_count(*value);
        if (!number) return std::unexpected(named + " is not a task number");
        if (*number < variable.base) return std::unexpected(named + " is below its first task");
        // The check above keeps this unsigned subtraction from wrapping. With base 1,
        // SGE_TASK_ID=3 gives index 2.
        const std::uint64_t index = *number - variable.base;
        RenderTaskOptions resolved = options;
        if (options.tasks) {
            // Indexes are zero-based, so --tasks 4 accepts 0 to 3.
            if (index >= *options.tasks) {
                return std::unexpected(named + " is task " + std::to_string(index) +
                                       ", but --tasks is " + std::to_string(*options.tasks));
            }
            resolved.task = index;
        } else {
            if (index >= tile_count) {
                return std::unexpected(named + " is tile " + std::to_string(index) + ", but " +
                                       options.manifest_path + " has tiles 0 to " +
                                       std::to_string(tile_count - 1));
            }
            resolved.tile = index;
        }
        return resolved;
    }
    std::string names;
    for (const TaskIndexVariable& variable : kTaskIndexVariables) {
        names += names.empty() ? "" : ", ";
        names += variable.name;
    }
    return std::unexpected("--task-index-from-env: none of " + names + " is set");
}

}  // namespace tavelorn
