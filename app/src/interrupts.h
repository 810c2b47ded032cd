#ifndef ORLIVANE_INTERRUPTS_H
#define ORLIVANE_INTERRUPTS_H

namespace orlivane {

// SIGINT, SIGTERM and SIGHUP while a batch runs: the first asks the run to stop taking new
// pictures (the ones in flight finish); a second ends the process at once, removing the
// temporary files of the writes in progress first, so no partial map is ever left under a
// final name. The previous handlers come back when the scope ends.
class InterruptScope {
public:
    InterruptScope();
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

    // The first signal received, or 0.
    static int received();
};

}  // namespace orlivane

#endif
