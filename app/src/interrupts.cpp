#include "interrupts.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "orlivane/bmp.h"

namespace orlivane {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
std::atomic<int> first{0};
struct sigaction previous[3];

// Only async-signal-safe work: atomics, unlink (inside removeTemporaryFiles) and _exit.
void onSignal(int signal) {
    int none = 0;
    if (first.compare_exchange_strong(none, signal)) return;
    removeTemporaryFiles();
    _exit(128 + signal);
}

}  // namespace

InterruptScope::InterruptScope() {
    first.store(0);
    struct sigaction action {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;  // a read in flight must not fail for it
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &action, &previous[i]);
}

InterruptScope::~InterruptScope() {
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &previous[i], nullptr);
}

int InterruptScope::received() { return first.load(); }

}  // namespace orlivane
