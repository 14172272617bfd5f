#include "tiles/system/allocated_threads.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/parse_count.h"
#include "base/threads.h"
#include "render/worker_count.h"

namespace tavelorn {

namespace {

namespace fs = std::filesystem;

// A cgroup file is a few short lines; a missing or unreadable one is no quota.
std::optional<std::string> first_line(const fs::path& path) {
    std::ifstream file(path);
    std::string line;
    if (!file || !std::getline(file, line)) return std::nullopt;
    return line;
}

// ceil(quota / period) CPUs, at least one; nullopt for a quota of none or nonsense.
std::optional<std::uint64_t> quota_cpus(std::string_view quota, std::string_view period) {
    const auto quota_us = parse_count(quota);
    const auto period_us = parse_count(period);
    if (!quota_us || !period_us || *period_us == 0) return std::nullopt;
    return std::max<std::uint64_t>(*quota_us / *period_us + (*quota_us % *period_us != 0), 1);
}

std::optional<std::uint64_t> v2_limit(const fs::path& directory) {
    const auto line = first_line(directory / "cpu.max");
    if (!line) return std::nullopt;
    std::istringstream fields(*line);
    std::string quota;
    std::string period;
    fields >> quota >> period;
    return quota_cpus(quota, period);  // "max" is not a count
}

std::optional<std::uint64_t> v1_limit(const fs::path& directory) {
    const auto quota = first_line(directory / "cpu.cfs_quota_us");
    const auto period = first_line(directory / "cpu.cfs_period_us");
    if (!quota || !period) return std::nullopt;
    return quota_cpus(*quota, *period);  // "-1" is not a count
}

// The smallest limit of the directory mount/path and its parents up to mount. Inside a
// container the cgroup tree is often mounted from the container's own cgroup while
// /proc/self/cgroup names the host's path, so parents that do not exist are passed over.
std::optional<std::uint64_t> smallest_limit(
    const fs::path& mount, std::string_view cgroup_path,
    std::optional<std::uint64_t> (*limit_of)(const fs::path&)) {
    std::optional<std::uint64_t> smallest;
    fs::path relative = fs::path(cgroup_path).relative_path().lexically_normal();
    if (!relative.empty() && *relative.begin() == "..") relative.clear();
    while (true) {
        if (const auto limit = limit_of(mount / relative)) {
            smallest = std::min(smallest.value_or(*limit), *limit);
        }
        if (relative.empty() || relative == ".") break;
        relative = relative.parent_path();
    }
    return smallest;
}

}  // namespace

std::optional<std::uint64_t> cgroup_cpu_limit(const fs::path& root) {
    std::ifstream file(root / "proc/self/cgroup");
    const fs::path cgroups = root / "sys/fs/cgroup";
    std::optional<std::uint64_t> smallest;
    const auto take = [&](std::optional<std::uint64_t> limit) {
        if (limit) smallest = std::min(smallest.value_or(*limit), *limit);
    };
    // Lines "ID:CONTROLLERS:PATH"; "0::PATH" is cgroup v2's unified tree.
    for (std::string line; std::getline(file, line);) {
        const auto first = line.find(':');
        const auto second = line.find(':', first == std::string::npos ? first : first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (controllers.empty()) {
            take(smallest_limit(cgroups, path, v2_limit));
            continue;
        }
        std::vector<std::string> names;
        std::istringstream list(controllers);
        for (std::string name; std::getline(list, name, ',');) names.push_back(name);
        if (std::ranges::find(names, "cpu") == names.end()) continue;
        // v1 mounts the cpu controller under its joined name, often also linked as "cpu".
        take(smallest_limit(cgroups / controllers, path, v1_limit));
        if (controllers != "cpu") take(smallest_limit(cgroups / "cpu", path, v1_limit));
    }
    return smallest;
}

std::optional<std::uint64_t> task_thread_count(std::optional<std::uint64_t> plan_threads,
                                               std::optional<std::string_view> threads_variable,
                                               std::optional<std::uint64_t> cpu_limit,
                                               std::uint64_t affinity_count) {
    if (plan_threads) return plan_threads;
    if (threads_variable && parse_count(*threads_variable)) return std::nullopt;
    if (!cpu_limit) return std::nullopt;
    return std::min(*cpu_limit, std::max<std::uint64_t>(affinity_count, 1));
}

std::optional<std::uint64_t> task_thread_count(std::optional<std::uint64_t> plan_threads) {
    std::optional<std::string_view> threads_variable;
    if (const char* text = std::getenv(kThreadsVariable)) threads_variable = text;
    return task_thread_count(plan_threads, threads_variable, cgroup_cpu_limit("/"),
                             available_processor_count());
}

}  // namespace tavelorn
