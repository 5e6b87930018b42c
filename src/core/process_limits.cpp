/*
 * Works out how many CPUs, tasks and bytes of memory this process may use, from system calls and
 * from files under /proc and /sys/fs/cgroup. For control group limits, group_folders turns
 * /proc/self/cgroup into the folders to look in, and the tightest value found there wins. A limit
 * that can't be read as a number is skipped, so quota_cpus, task_headroom and memory_limit return
 * SIZE_MAX when nothing binds. Nothing is kept between calls: each one reads the files again.
 */
#include "core/process_limits.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace tvk {

namespace {

std::optional<std::string> read_text(const std::string& path) {
    std::ifstream f(path);
    if (!f) return std::nullopt;
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Parses the leading number and ignores what follows it, such as a newline or further fields. Text
// that is empty or too large for a long long gives nullopt, just as a file that can't be opened
// does.
std::optional<long long> read_number(const std::string& path) {
    std::optional<std::string> t = read_text(path);
    if (!t) return std::nullopt;
    try {
        return std::stoll(*t);
    } catch (const std::exception&) {  // "max": no limit
        return std::nullopt;
    }
}

}  // namespace

// At least 1 on every path, so worker_budget can subtract the calling thread without wrapping
// below zero.
size_t affinity_cpus() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? size_t(n) : 1;
}

namespace {

// The folders of the calling process's control group under the hierarchy mounted at `mount`
// (the group itself, then each parent up to the mount: a limit anywhere above binds too).
// `controller` picks the line of /proc/self/cgroup ("" for the unified hierarchy).
std::vector<std::string> group_folders(const std::string& mount, const std::string& controller) {
    std::vector<std::string> out;
    std::optional<std::string> table = read_text("/proc/self/cgroup");
    if (!table) return out;
    std::istringstream lines(*table);
    std::string line;
    while (std::getline(lines, line)) {
        size_t a = line.find(':'), b = line.find(':', a + 1);
        if (a == std::string::npos || b == std::string::npos) continue;
        std::string names = line.substr(a + 1, b - a - 1), path = line.substr(b + 1);
        // The added commas make whole names match: "cpu" is found in ",cpu,cpuacct," but not in
        // ",cpuset,".
        bool match = controller.empty() ? names.empty() : ("," + names + ",").find("," + controller + ",") != std::string::npos;
        if (!match) continue;
        // For path "/a/b" this adds mount/a/b, mount/a and then the mount itself, when the path
        // has been cut down to nothing.
        for (;;) {
            out.push_back(mount + (path == "/" ? "" : path));
            if (path.empty() || path == "/") break;
            path.erase(path.rfind('/'));
        }
        break;
    }
    // The walk above ends at the mount, so this adds it only when no line matched.
    if (out.empty() || out.back() != mount) out.push_back(mount);  // a namespaced group sees itself as the root
    return out;
}

}  // namespace

size_t quota_cpus() {
    size_t best = SIZE_MAX;
    auto take = [&](long long quota, long long period) {
        // Rounds up: a quota of 150000 per period of 100000 counts as 2 CPUs, and the smallest
        // quota still as 1. A quota of -1, no limit in the per-controller hierarchy, is dropped
        // here.
        if (quota > 0 && period > 0) best = std::min(best, size_t((quota + period - 1) / period));
    };
    for (const std::string& dir : group_folders("/sys/fs/cgroup", "")) {
        std::optional<std::string> t = read_text(dir + "/cpu.max");
        if (!t) continue;
        std::istringstream in(*t);
        std::string quota;
        long long period = 0;
        if (in >> quota >> period && quota != "max") {
            try {
                take(std::stoll(quota), period);
            } catch (const std::exception&) {
            }
        }
    }
    for (const char* mount : {"/sys/fs/cgroup/cpu,cpuacct", "/sys/fs/cgroup/cpu"})
        for (const std::string& dir : group_folders(mount, "cpu")) {
            std::optional<long long> quota = read_number(dir + "/cpu.cfs_quota_us");
            std::optional<long long> period = read_number(dir + "/cpu.cfs_period_us");
            if (quota && period) take(*quota, *period);
        }
    return best;
}

size_t task_headroom() {
    size_t best = SIZE_MAX;
    for (auto [mount, controller] : {std::pair{"/sys/fs/cgroup", ""}, std::pair{"/sys/fs/cgroup/pids", "pids"}})
        for (const std::string& dir : group_folders(mount, controller)) {
            std::optional<long long> most = read_number(dir + "/pids.max");
            std::optional<long long> now = read_number(dir + "/pids.current");
            // With a limit of 100 and 90 running, 10 are left. Usage can stand above a limit
            // lowered later, hence the floor of 0 before the cast to unsigned.
            if (most && now) best = std::min(best, size_t(std::max(0LL, *most - *now)));
        }
    return best;
}

namespace {

// f(dir, limit file, usage file) for each folder of the process's memory groups, unified and
// per-controller hierarchies.
template <class F>
void for_each_memory_group(F&& f) {
    for (auto [mount, controller, most, now] :
         {std::tuple{"/sys/fs/cgroup", "", "/memory.max", "/memory.current"},
          std::tuple{"/sys/fs/cgroup/memory", "memory", "/memory.limit_in_bytes", "/memory.usage_in_bytes"}})
        for (const std::string& dir : group_folders(mount, controller)) f(dir, most, now);
}

}  // namespace

size_t memory_limit() {
    size_t best = SIZE_MAX;
    for_each_memory_group([&](const std::string& dir, const char* file, const char*) {
        std::optional<long long> most = read_number(dir + file);
        if (most && *most > 0) best = std::min(best, size_t(*most));
    });
    return best;
}

MemoryBound address_space_bound() {
    rlimit address{};
    if (getrlimit(RLIMIT_AS, &address) != 0 || address.rlim_cur == RLIM_INFINITY) return MemoryBound{};
    std::optional<long long> pages = read_number("/proc/self/statm");  // its first field: pages mapped
    // The page count becomes bytes: 1000 pages of 4096 are 4096000. Usage counts as 0 if it can't
    // be read.
    return {size_t(address.rlim_cur), pages ? size_t(*pages) * size_t(sysconf(_SC_PAGESIZE)) : 0};
}

MemoryBound container_memory_bound() {
    MemoryBound tightest;
    for_each_memory_group([&](const std::string& dir, const char* most_file, const char* now_file) {
        std::optional<long long> most = read_number(dir + most_file);
        if (!most || *most <= 0) return;
        std::optional<long long> now = read_number(dir + now_file);
        if (!now) return;
        size_t limit = size_t(*most), used = size_t(std::max(0LL, *now));
        // Compares the room left, not the limits: 8 GiB with 7 used beats 4 GiB with 1 used. The
        // inner min keeps the unsigned subtraction from wrapping when usage exceeds the limit.
        if (tightest.limit == SIZE_MAX || limit - std::min(limit, used) < tightest.limit - std::min(tightest.limit, tightest.used))
            tightest = {limit, used};
    });
    return tightest;
}

}  // namespace tvk
