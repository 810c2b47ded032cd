// Touches N megabytes of fresh memory and exits: run before a timed run, it leaves the
// machine as a busy one is, its free huge pages taken and to be compacted again.
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    const std::size_t bytes = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 700) << 20;
    auto* p = static_cast<volatile char*>(std::malloc(bytes));
    if (p == nullptr) return 1;
    for (std::size_t i = 0; i < bytes; i += 4096) p[i] = 1;
    std::free(const_cast<char*>(p));
    return 0;
}
