#include "huge_pages.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

namespace orlivane::memory {

namespace {

enum class Defrag { Unknown, NeverDirect, DirectWhenAdvised };

// The bracketed choice of /sys/kernel/mm/transparent_hugepage/defrag, read once.
Defrag defragMode() {
    static const Defrag mode = [] {
        std::ifstream file("/sys/kernel/mm/transparent_hugepage/defrag");
        std::string text;
        if (!std::getline(file, text)) return Defrag::Unknown;
        const std::size_t open = text.find('['), close = text.find(']');
        if (open == std::string::npos || close == std::string::npos || close < open) return Defrag::Unknown;
        const std::string chosen = text.substr(open + 1, close - open - 1);
        return chosen == "defer" || chosen == "never" ? Defrag::NeverDirect : Defrag::DirectWhenAdvised;
    }();
    return mode;
}

// Free 2 MiB blocks in every zone: the counts of orders 9 and up, each worth 2^(order - 9).
std::size_t freeHugeBlocks() {
    std::ifstream file("/proc/buddyinfo");
    std::size_t blocks = 0;
    for (std::string line; std::getline(file, line);) {
        const std::size_t zone = line.find("zone");
        if (zone == std::string::npos) continue;
        std::istringstream fields(line.substr(zone + 4));
        std::string name;
        fields >> name;
        std::size_t count = 0;
        for (int order = 0; fields >> count; ++order)
            if (order >= 9) blocks += count << (order - 9);
    }
    return blocks;
}

#if defined(__linux__) && defined(MADV_HUGEPAGE) && defined(MADV_NOHUGEPAGE)
// Small pages faulted in by one call instead of one fault each, where the kernel can: a
// little quicker on large pictures (bench/README.md).
void populate(char* begin, std::size_t bytes) {
    constexpr int kPopulateWrite = 23;  // MADV_POPULATE_WRITE, Linux 5.14 on; refused before
    madvise(begin, bytes, kPopulateWrite);
}
#endif

}  // namespace

bool hugePagesWontStall(std::size_t bytes) {
    switch (defragMode()) {
        case Defrag::NeverDirect:
            return true;
        case Defrag::DirectWhenAdvised:
            return freeHugeBlocks() / 2 >= (bytes + kHugePage - 1) / kHugePage;
        case Defrag::Unknown:
            break;
    }
    return false;
}

void takeHugePages(void* begin, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE) && defined(MADV_NOHUGEPAGE)
    char* const first = static_cast<char*>(begin);
    if (!hugePagesWontStall(bytes)) return populate(first, bytes);
    if (madvise(first, bytes, MADV_HUGEPAGE) != 0) return;
    using Clock = std::chrono::steady_clock;
    constexpr auto kSlowest = std::chrono::microseconds(1000);
    for (std::size_t at = 0; at < bytes; at += kHugePage) {
        const Clock::time_point start = Clock::now();
        *static_cast<volatile char*>(first + at) = 0;  // the fault of the whole huge page
        if (Clock::now() - start > kSlowest) {
            if (at + kHugePage < bytes) {
                madvise(first + at + kHugePage, bytes - at - kHugePage, MADV_NOHUGEPAGE);
                populate(first + at + kHugePage, bytes - at - kHugePage);
            }
            return;
        }
    }
#else
    (void)begin;
    (void)bytes;
#endif
}

}  // namespace orlivane::memory
