/*
 * Shares one atomic between the signal handler and received(): the first signal is stored there,
 * and a second one ends the process from within the handler. The old handlers are kept in one
 * file-wide array, so scopes must not overlap: an inner one would overwrite what the outer has to
 * restore.
 */
#include "interrupts.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "orlivane/bmp.h"

namespace orlivane {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr int kCount = sizeof kSignals / sizeof kSignals[0];
std::atomic<int> first{0};
struct sigaction previous[kCount];

// Only async-signal-safe work: atomics, unlink (inside removeTemporaryFiles), sigaction,
// sigprocmask and kill.
void onSignal(int signal) {
    int none = 0;
    // The exchange succeeds only while the value is 0, so of two signals arriving together just
    // one takes the gentle path.
    if (first.compare_exchange_strong(none, signal)) {
        abandonWaitingWrites(true);
        return;
    }
    removeTemporaryFiles();
    InterruptScope::endBy(signal);
}

}  // namespace

InterruptScope::InterruptScope() {
    // Cleared before the handlers go in, so a signal arriving right after is not wiped out.
    first.store(0);
    abandonWaitingWrites(false);
    struct sigaction action {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;  // a read in flight must not fail for it
    sigemptyset(&action.sa_mask);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int i = 0; i < kCount; ++i) sigaction(kSignals[i], kSignals[i] == SIGPIPE ? &ignore : &action, &previous[i]);
}

InterruptScope::~InterruptScope() {
    for (int i = 0; i < kCount; ++i) sigaction(kSignals[i], &previous[i], nullptr);
    abandonWaitingWrites(false);
}

int InterruptScope::received() { return first.load(); }

void InterruptScope::endBy(int signal) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    // A signal is blocked while its own handler runs, and kill would only leave it pending.
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    kill(getpid(), signal);
    _exit(128 + signal);  // only when the signal could not end it
}

}  // namespace orlivane
