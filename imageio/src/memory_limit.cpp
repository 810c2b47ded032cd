/*
 * Multiplies the system's count of physical pages by the page size, 0 standing for an unknown
 * amount.
 */
#include "orlivane/bmp.h"

#include <unistd.h>

namespace orlivane {

std::uint64_t physicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

}  // namespace orlivane
