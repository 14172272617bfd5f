/*
 * Checks how a task's thread count follows from its share of the machine. cgroup_cpu_limit looks
 * for a CPU quota in the cgroup files below a given root, in the layouts of both v1 and v2.
 * task_thread_count takes such a quota together with the plan's count, the text of a variable and
 * the number of CPUs the affinity allows. An empty result is an answer in both: no quota was
 * found, or the renderer is left to settle its own count.
 */
#include "tiles/system/allocated_threads.h"

#include <gtest/gtest.h>

#include "support/scratch_directory.h"

namespace tavelorn {
namespace {

using testing::ScratchDirectory;

// A fake root: /proc/self/cgroup and a cgroup tree, as files in a temporary directory.
struct Files {
    // Pairs of a path and its content. The paths have no leading slash, since they are taken
    // relative to the fake root.
    std::vector<std::pair<std::string, std::string>> files;
};

TEST(CgroupCpuLimit, ReadsTheQuotaOfTheProcesssCgroup) {
    struct Case {
        const char* name;
        Files tree;
        std::optional<std::uint64_t> cpus;
    };
    // In v2, cpu.max holds quota and period: 150000 / 100000 is 1.5 and rounds up to 2, and 5000 /
    // 100000 rounds up to 1, so a limit is never 0. Limits of parent groups hold too, hence 2
    // where the child allows 2 and the parent 8. In v1 the two numbers lie in separate files, a
    // quota of -1 means none, and the directory may be named after the controller list or just
    // cpu. A period of 0 cannot be divided by and counts as no quota.
    const Case kCases[] = {
        {"v2 quota rounded up",
         {{{"proc/self/cgroup", "0::/kubepods/pod1/c1\n"},
           {"sys/fs/cgroup/kubepods/pod1/c1/cpu.max", "150000 100000\n"}}},
         2},
        {"v2 quota of whole CPUs",
         {{{"proc/self/cgroup", "0::/job\n"},
           {"sys/fs/cgroup/job/cpu.max", "400000 100000\n"}}},
         4},
        {"v2 quota below one CPU",
         {{{"proc/self/cgroup", "0::/job\n"}, {"sys/fs/cgroup/job/cpu.max", "5000 100000\n"}}},
         1},
        {"v2 no quota",
         {{{"proc/self/cgroup", "0::/job\n"}, {"sys/fs/cgroup/job/cpu.max", "max 100000\n"}}},
         std::nullopt},
        {"v2 the parent's quota holds",
         {{{"proc/self/cgroup", "0::/pod/c1\n"},
           {"sys/fs/cgroup/pod/c1/cpu.max", "max 100000\n"},
           {"sys/fs/cgroup/pod/cpu.max", "300000 100000\n"}}},
         3},
        {"v2 the smallest on the way up",
         {{{"proc/self/cgroup", "0::/pod/c1\n"},
           {"sys/fs/cgroup/pod/c1/cpu.max", "200000 100000\n"},
           {"sys/fs/cgroup/pod/cpu.max", "800000 100000\n"}}},
         2},
        // A container sees its own cgroup as the tree's root, under the host's path.
        {"v2 mounted from the container's cgroup",
         {{{"proc/self/cgroup", "0::/kubepods/pod1/c1\n"},
           {"sys/fs/cgroup/cpu.max", "250000 100000\n"}}},
         3},
        {"v1 cpu,cpuacct",
         {{{"proc/self/cgroup", "5:memory:/job\n4:cpu,cpuacct:/job\n1:name=systemd:/job\n"},
           {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "200000\n"},
           {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}}},
         2},
        {"v1 linked as cpu",
         {{{"proc/self/cgroup", "4:cpuacct,cpu:/job\n"},
           {"sys/fs/cgroup/cpu/job/cpu.cfs_quota_us", "50000\n"},
           {"sys/fs/cgroup/cpu/job/cpu.cfs_period_us", "100000\n"}}},
         1},
        {"v1 no quota",
         {{{"proc/self/cgroup", "4:cpu,cpuacct:/job\n"},
           {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "-1\n"},
           {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}}},
         std::nullopt},
        {"v1 quota in a controller other than cpu",
         {{{"proc/self/cgroup", "4:cpuacct:/job\n"},
           {"sys/fs/cgroup/cpuacct/job/cpu.cfs_quota_us", "100000\n"},
           {"sys/fs/cgroup/cpuacct/job/cpu.cfs_period_us", "100000\n"}}},
         std::nullopt},
        {"no cgroup file", {{}}, std::nullopt},
        {"no cpu.max", {{{"proc/self/cgroup", "0::/job\n"}}}, std::nullopt},
        {"malformed cpu.max",
         {{{"proc/self/cgroup", "0::/job\n"}, {"sys/fs/cgroup/job/cpu.max", "150000 0\n"}}},
         std::nullopt},
        {"a path out of the tree is not followed",
         {{{"proc/self/cgroup", "0::/../../outside\n"},
           {"outside/cpu.max", "100000 100000\n"}}},
         std::nullopt},
    };
    for (const Case& c : kCases) {
        // A new root for each case: in a shared one, a cpu.max left by an earlier case could be
        // found by a later one.
        const ScratchDirectory root;
        for (const auto& [path, content] : c.tree.files) root.write(path, content);
        EXPECT_EQ(cgroup_cpu_limit(root.path()), c.cpus) << c.name;
    }
}

TEST(TaskThreadCount, ThePlanThenTheVariableThenTheQuota) {
    // The affinity is a plain number because it is taken as known, while the other three inputs
    // may be missing. Empty threads mean that no count is to be given to the renderer.
    struct Case {
        std::optional<std::uint64_t> plan;
        std::optional<std::string_view> variable;
        std::optional<std::uint64_t> quota;
        std::uint64_t affinity;
        std::optional<std::uint64_t> threads;
    };
    // The plan's 8 stands although the quota is 2: a count asked for is not cut down. A variable
    // that is a number gives an empty result, not 3, and one that is not a number acts as if it
    // were unset. A quota is capped by the affinity, so 32 against 16 gives 16, but the affinity
    // by itself yields no count.
    const Case kCases[] = {
        {8, std::nullopt, 2, 16, 8},  // the plan's --threads
        {8, "3", 2, 16, 8},
        {std::nullopt, "3", 2, 16, std::nullopt},  // the renderer reads the variable
        {std::nullopt, "many", 2, 16, 2},          // the renderer ignores it, so the quota
        {std::nullopt, std::nullopt, 2, 16, 2},
        {std::nullopt, std::nullopt, 32, 16, 16},  // never more than the affinity allows
        {std::nullopt, std::nullopt, std::nullopt, 16, std::nullopt},  // the renderer's own
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(task_thread_count(c.plan, c.variable, c.quota, c.affinity), c.threads);
    }
}

}  // namespace
}  // namespace tavelorn
