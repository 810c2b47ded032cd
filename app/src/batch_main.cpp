#include <cstdio>

#include "batch.h"
#include "interrupts.h"

int main(int argc, char** argv) {
    const orlivane::BatchStatus status =
        orlivane::runBatch(std::vector<std::string>(argv + 1, argv + argc), stdin, stdout, stderr);
    // Interrupted: the parent sees the signal, so a shell loop around the tool stops too.
    if (status.exit() == orlivane::BatchExit::Interrupted) orlivane::InterruptScope::endBy(status.signal());
    return status.code();
}
