// Touches N megabytes of fresh memory and exits: run before a timed run, it leaves the
// machine as a busy one is, its free huge pages taken and to be compacted again. With
// "stream", it keeps writing through them until it is killed: a neighbour that competes
// for memory bandwidth and keeps the free blocks used while a timed run goes on.
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    const std::size_t bytes = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 700) << 20;
    const bool stream = argc > 2 && std::strcmp(argv[2], "stream") == 0;
    auto* p = static_cast<volatile char*>(std::malloc(bytes));
    if (p == nullptr) return 1;
    for (char round = 1;; ++round) {
        for (std::size_t i = 0; i < bytes; i += 64) p[i] = round;
        if (!stream) break;
    }
    std::free(const_cast<char*>(p));
    return 0;
}
