#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tavelorn {

// The CPUs the cgroup CPU quota of this process allows, rounded up (at least 1): the
// smallest quota of its cgroup and the cgroups above it, from cgroup v2's cpu.max
// ("QUOTA PERIOD", or "max PERIOD" for none) or cgroup v1's cpu.cfs_quota_us and
// cpu.cfs_period_us (-1 for none). nullopt when no quota is set or none can be read.
// root is the file system root: the files read are root/proc/self/cgroup and those under
// root/sys/fs/cgroup.
std::optional<std::uint64_t> cgroup_cpu_limit(const std::filesystem::path& root);

// The worker count the task wrapper gives the renderer: the plan's --threads; else none
// when TAVELORN_RAYTRACER_THREADS holds a count (the renderer reads it); else the quota's
// CPUs, at most affinity_count; else none (the renderer's own choice).
std::optional<std::uint64_t> task_thread_count(std::optional<std::uint64_t> plan_threads,
                                               std::optional<std::string_view> threads_variable,
                                               std::optional<std::uint64_t> cpu_limit,
                                               std::uint64_t affinity_count);

// task_thread_count with this process's environment, cgroups and affinity.
std::optional<std::uint64_t> task_thread_count(std::optional<std::uint64_t> plan_threads);

}  // namespace tavelorn
