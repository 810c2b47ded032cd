#if defined(__linux__)
#include <sched.h>
#endif
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "orlivane/memory_budget.h"
#include "parallel.h"

namespace orlivane {

namespace {

// A number alone in a file ("max" and anything else unreadable give 0: no limit).
std::uint64_t numberIn(const std::string& path) {
    std::ifstream in(path);
    unsigned long long value = 0;
    if (!(in >> value)) return 0;
    return value;
}

// The cgroup's memory limit, v2 (memory.max) or v1 (memory.limit_in_bytes), at the group's
// path and, where the group's own folder is not mounted (in a container), at the root.
std::uint64_t cgroupLimitBytes() {
    std::ifstream groups("/proc/self/cgroup");
    std::string line, v2, v1;
    while (std::getline(groups, line)) {
        if (line.rfind("0::", 0) == 0) v2 = line.substr(3);
        const std::size_t memory = line.find(":memory:");
        if (memory != std::string::npos) v1 = line.substr(memory + 8);
    }
    std::uint64_t limit = 0;
    auto take = [&](const std::string& path) {
        const std::uint64_t value = numberIn(path);
        if (value != 0 && (limit == 0 || value < limit)) limit = value;
        return value != 0;
    };
    if (!v2.empty() && !take("/sys/fs/cgroup" + v2 + "/memory.max")) take("/sys/fs/cgroup/memory.max");
    if (!v1.empty() && !take("/sys/fs/cgroup/memory" + v1 + "/memory.limit_in_bytes"))
        take("/sys/fs/cgroup/memory/memory.limit_in_bytes");
    return limit;
}

// The address space the process holds, from /proc/self/statm (its first number, in pages).
std::uint64_t addressSpaceBytes() {
    std::ifstream statm("/proc/self/statm");
    unsigned long long pages = 0;
    if (!(statm >> pages)) return 0;
    const long pageSize = sysconf(_SC_PAGESIZE);
    return pageSize > 0 ? pages * static_cast<std::uint64_t>(pageSize) : 0;
}

// Each thread's stack (a kept thread's, parallel.h) and the 64 MiB heap glibc reserves for
// its malloc arena count against RLIMIT_AS though little of them is ever touched: without
// them a run of four threads under `ulimit -v` took on more than fitted and failed at
// random. Threads already kept are in what is held too: counted twice, on the safe side.
constexpr std::uint64_t kAddressSpacePerThread = parallel::kWorkerStackBytes + (std::uint64_t{64} << 20);

}  // namespace

std::uint64_t physicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

std::uint64_t memoryBudgetBytes(int threads) {
    std::uint64_t budget = physicalMemoryBytes();
    auto least = [&](std::uint64_t value) {
        if (value != 0 && (budget == 0 || value < budget)) budget = value;
    };
    least(cgroupLimitBytes());
    struct rlimit limit {};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const std::uint64_t held = addressSpaceBytes();
        // A limit below what is held already leaves nothing; 1 byte says so (0 is "unknown").
        const std::uint64_t left = limit.rlim_cur > held ? limit.rlim_cur - held : 1;
        // The threads' reservations take at most half of what is left: where more threads
        // are asked for than fit, the ones that cannot be made reserve nothing.
        const std::uint64_t threadsReserve =
            std::min(kAddressSpacePerThread * static_cast<std::uint64_t>(std::max(threads, 1)), left / 2);
        least(std::max<std::uint64_t>(left - threadsReserve, 1));
    }
    return budget;
}

int usableCores() noexcept {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace orlivane
