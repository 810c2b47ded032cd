#include "huge_pages.h"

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

}  // namespace orlivane::memory
