#include <cstdio>

#include "batch.h"
#include "interrupts.h"
#include "orlivane/cpu_level.h"

int main(int argc, char** argv) {
    // ORLIVANE_CPU_LEVEL: a user's run replayed at one level, refused where the processor lacks it.
    if (!orlivane::applyCpuLevelFromEnvironment("orlivane-batch", stderr))
        return orlivane::BatchStatus(orlivane::BatchExit::UsageError).code();
    const orlivane::BatchStatus status =
        orlivane::runBatch(std::vector<std::string>(argv + 1, argv + argc), stdin, stdout, stderr);
    // Interrupted: the parent sees the signal, so a shell loop around the tool stops too.
    if (status.exit() == orlivane::BatchExit::Interrupted) orlivane::InterruptScope::endBy(status.signal());
    return status.code();
}
