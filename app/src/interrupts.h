#ifndef ORLIVANE_INTERRUPTS_H
#define ORLIVANE_INTERRUPTS_H

namespace orlivane {

// SIGINT, SIGTERM and SIGHUP while a batch runs: the first asks the run to stop taking new
// pictures (the ones in flight finish, a write waiting for a FIFO's reader gives up); a
// second removes the temporary files of the writes in progress and ends the process at
// once by that signal, so no partial map is ever left under a final name. SIGPIPE is
// ignored: a closed pipe is a failed write, which the run reports and stops for. The
// previous handlers come back when the scope ends.
class InterruptScope {
public:
    InterruptScope();
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

    // The first signal received, or 0.
    static int received();

    // Ends the process by `signal` with its default action, as a shell expects of a
    // program it interrupted.
    [[noreturn]] static void endBy(int signal);
};

}  // namespace orlivane

#endif
