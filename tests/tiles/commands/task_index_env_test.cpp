/*
 * Checks how with_environment_index turns the array index a batch system puts in the environment
 * into the tile or task of RenderTaskOptions. The cases keep their variables in a map, which
 * lookup_in offers in place of the process environment, and the plan is given as a bare count of
 * six tiles. The last test walks kTaskIndexVariables, so a variable added to that table fails here
 * until the help, the guide and the man page name it.
 */
#include "tiles/commands/task_index_env.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "tiles/documents.h"
#include "tiles/tiles_command_line.h"

namespace tavelorn {
namespace {

using Environment = std::map<std::string, std::string, std::less<>>;

// The returned lookup keeps a reference, so the map has to outlive it. std::less<> lets find take
// the string_view without building a string.
EnvironmentLookup lookup_in(const Environment& environment) {
    return [&environment](std::string_view name) -> std::optional<std::string> {
        const auto found = environment.find(name);
        // Only a missing name gives nullopt. A variable set to an empty text is returned as such,
        // which the JOB_COMPLETION_INDEX='' case needs to reach the number check.
        if (found == environment.end()) return std::nullopt;
        return found->second;
    };
}

RenderTaskOptions from_environment(std::optional<std::uint64_t> tasks = std::nullopt) {
    RenderTaskOptions options;
    options.manifest_path = "m.json";
    options.tasks = tasks;
    options.index_from_environment = true;
    return options;
}

// Six tiles; the index is the tile, or with tasks the task.
TEST(TaskIndexFromEnvironment, EachEngineWithItsBase) {
    struct Case {
        Environment environment;
        std::optional<std::uint64_t> tasks;
        std::optional<std::uint64_t> tile;
        std::optional<std::uint64_t> task;
    };
    // A base of 1 is subtracted: SGE_TASK_ID 6 and JOB_COMPLETION_INDEX 5 are both tile 5. With
    // tasks set the number goes to task and tile stays empty; tasks may exceed the six tiles, as
    // in task 4 of 10.
    const Case kCases[] = {
        {{{"SLURM_ARRAY_TASK_ID", "0"}}, std::nullopt, 0, std::nullopt},
        {{{"SLURM_ARRAY_TASK_ID", "3"}}, 4, std::nullopt, 3},
        {{{"JOB_COMPLETION_INDEX", "5"}}, std::nullopt, 5, std::nullopt},
        {{{"SGE_TASK_ID", "1"}}, std::nullopt, 0, std::nullopt},
        {{{"SGE_TASK_ID", "6"}}, std::nullopt, 5, std::nullopt},
        {{{"PBS_ARRAY_INDEX", "2"}}, std::nullopt, 1, std::nullopt},
        {{{"PBS_ARRAYID", "2"}}, std::nullopt, 1, std::nullopt},
        {{{"AWS_BATCH_JOB_ARRAY_INDEX", "2"}}, std::nullopt, 2, std::nullopt},
        {{{"BATCH_TASK_INDEX", "4"}}, 10, std::nullopt, 4},
        // Two set: the first of the table wins.
        {{{"SGE_TASK_ID", "1"}, {"JOB_COMPLETION_INDEX", "4"}}, std::nullopt, 4, std::nullopt},
        {{{"BATCH_TASK_INDEX", "1"}, {"PBS_ARRAYID", "4"}}, std::nullopt, 3, std::nullopt},
        {{{"SLURM_ARRAY_TASK_ID", "2"}, {"BATCH_TASK_INDEX", "0"}}, 3, std::nullopt, 2},
        // Other variables are not indices.
        {{{"SLURM_ARRAY_TASK_MIN", "4"}, {"SGE_TASK_ID", "3"}}, std::nullopt, 2, std::nullopt},
    };
    for (const Case& c : kCases) {
        const auto resolved =
            with_environment_index(from_environment(c.tasks), 6, lookup_in(c.environment));
        ASSERT_TRUE(resolved) << resolved.error();
        // The message names the first key in the map's sorted order, which need not be the
        // variable that won: with BATCH_TASK_INDEX and PBS_ARRAYID set it prints the former.
        EXPECT_EQ(resolved->tile, c.tile) << c.environment.begin()->first;
        EXPECT_EQ(resolved->task, c.task) << c.environment.begin()->first;
        EXPECT_EQ(resolved->tasks, c.tasks);
    }
}

TEST(TaskIndexFromEnvironment, RefusesWhatIsNoIndexOfThePlan) {
    struct Case {
        Environment environment;
        std::optional<std::uint64_t> tasks;
        std::string error;
    };
    // The cases go from bad text to bad range. PBS_ARRAY_INDEX 7 less its base is 6, one past tile
    // 5; SLURM_ARRAY_TASK_ID 4 is one past task 3 of four. A single trailing space is enough to
    // refuse a value.
    const Case kCases[] = {
        {{},
         std::nullopt,
         "--task-index-from-env: none of SLURM_ARRAY_TASK_ID, JOB_COMPLETION_INDEX, "
         "SGE_TASK_ID, PBS_ARRAY_INDEX, PBS_ARRAYID, AWS_BATCH_JOB_ARRAY_INDEX, "
         "BATCH_TASK_INDEX is set"},
        {{{"SGE_TASK_ID", "undefined"}},
         std::nullopt,
         "SGE_TASK_ID='undefined' (Grid Engine (qsub -t 1-N), counting from 1) is not a task "
         "number"},
        {{{"JOB_COMPLETION_INDEX", ""}},
         std::nullopt,
         "JOB_COMPLETION_INDEX='' (Kubernetes Indexed Job, counting from 0) is not a task "
         "number"},
        {{{"SLURM_ARRAY_TASK_ID", "-1"}},
         std::nullopt,
         "SLURM_ARRAY_TASK_ID='-1' (Slurm (--array=0-N), counting from 0) is not a task "
         "number"},
        {{{"AWS_BATCH_JOB_ARRAY_INDEX", "1 "}},
         std::nullopt,
         "AWS_BATCH_JOB_ARRAY_INDEX='1 ' (AWS Batch, counting from 0) is not a task number"},
        {{{"SGE_TASK_ID", "0"}},
         std::nullopt,
         "SGE_TASK_ID='0' (Grid Engine (qsub -t 1-N), counting from 1) is below its first "
         "task"},
        {{{"PBS_ARRAY_INDEX", "7"}},
         std::nullopt,
         "PBS_ARRAY_INDEX='7' (PBS Pro (qsub -J 1-N), counting from 1) is tile 6, but m.json "
         "has tiles 0 to 5"},
        {{{"JOB_COMPLETION_INDEX", "6"}},
         std::nullopt,
         "JOB_COMPLETION_INDEX='6' (Kubernetes Indexed Job, counting from 0) is tile 6, but "
         "m.json has tiles 0 to 5"},
        {{{"SLURM_ARRAY_TASK_ID", "4"}},
         4,
         "SLURM_ARRAY_TASK_ID='4' (Slurm (--array=0-N), counting from 0) is task 4, but "
         "--tasks is 4"},
        // A malformed first variable is not passed over for a later one.
        {{{"SLURM_ARRAY_TASK_ID", "x"}, {"BATCH_TASK_INDEX", "1"}},
         std::nullopt,
         "SLURM_ARRAY_TASK_ID='x' (Slurm (--array=0-N), counting from 0) is not a task "
         "number"},
    };
    for (const Case& c : kCases) {
        const auto resolved =
            with_environment_index(from_environment(c.tasks), 6, lookup_in(c.environment));
        ASSERT_FALSE(resolved) << c.error;
        EXPECT_EQ(resolved.error(), c.error);
    }
}

TEST(TaskIndexFromEnvironment, OptionsWithoutItStayAsTheyAre) {
    // Were this variable looked at, tile 1 would give way to 3 and the comparison of the whole
    // options would fail.
    const Environment environment = {{"SLURM_ARRAY_TASK_ID", "3"}};
    RenderTaskOptions options;
    options.manifest_path = "m.json";
    options.tile = 1;
    const auto resolved = with_environment_index(options, 6, lookup_in(environment));
    ASSERT_TRUE(resolved);
    EXPECT_EQ(*resolved, options);
}

using testing::man_page;
using testing::source_file;

// The help, the man page and the guide name every variable the wrapper reads.
TEST(TaskIndexFromEnvironment, EveryVariableIsDocumented) {
    // The man page source writes hyphens as \-, so its option is searched for in that spelling.
    // The variable names have underscores and need no second spelling.
    const std::pair<std::string, std::string> texts[] = {
        {tiles_usage("render"), "--task-index-from-env"},
        {source_file("docs/tiles.md"), "--task-index-from-env"},
        {man_page("tavelorn-tiles.1"), "\\-\\-task\\-index\\-from\\-env"}};
    for (const auto& [text, option] : texts) {
        // whole_file gives an empty string for a file it cannot open, so this tells a wrong path
        // from a missing name.
        ASSERT_FALSE(text.empty());
        EXPECT_NE(text.find(option), std::string::npos) << option;
        for (const TaskIndexVariable& variable : kTaskIndexVariables) {
            EXPECT_NE(text.find(variable.name), std::string::npos)
                << variable.name << " in " << text.substr(0, 60);
        }
    }
}

}  // namespace
}  // namespace tavelorn
