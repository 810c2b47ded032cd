#include <cstdio>

#include "batch.h"
#include "interrupts.h"
#include "orlivane/cpu_level.h"

int main(int argc, char** argv) {
    if (!orlivane::applyCpuLevelFromEnvironment("orlivane-batch", stderr)) return 2;  // ORLIVANE_CPU_LEVEL
    const int status = orlivane::runBatch(std::vector<std::string>(argv + 1, argv + argc), stdin, stdout, stderr);
    // Interrupted: the parent sees the signal, so a shell loop around the tool stops too.
    if (status > 128) orlivane::InterruptScope::endBy(status - 128);
    return status;
}
