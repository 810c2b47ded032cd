#ifndef ORLIVANE_MEMORY_BUDGET_H
#define ORLIVANE_MEMORY_BUDGET_H

#include <cstdint>

namespace orlivane {

// The machine's physical memory in bytes (0 when it cannot be told).
std::uint64_t physicalMemoryBytes();

// The memory this process may still take on, in bytes: the least of physical memory, the
// cgroup's memory.max (a container's or a batch job's) and the address-space limit
// (RLIMIT_AS) less the address space the process holds now and what each of `threads` new
// threads will reserve of it for its stack and its allocator arena. 0 when nothing can be
// told. Asked once before a run's pictures are held, it is the run's budget.
std::uint64_t memoryBudgetBytes(int threads = 1);

// The cores this process may run on (its affinity mask where the system has one), at least
// 1: the default thread count of every front door that uses several.
int usableCores() noexcept;

}  // namespace orlivane

#endif
