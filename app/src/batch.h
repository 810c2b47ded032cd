#ifndef ORLIVANE_BATCH_H
#define ORLIVANE_BATCH_H

#include <cstdio>
#include <string>
#include <vector>

namespace orlivane {

// How a run ends, kept as such until the process exits with it.
enum class BatchExit {
    Done,         // every map written (or already there)
    Failed,       // a picture, the report or an output stream failed
    UsageError,   // the command line was refused
    Interrupted,  // SIGINT, SIGTERM or SIGHUP: the process then ends by that signal
};

class BatchStatus {
public:
    BatchStatus(BatchExit exit) : exit_(exit) {}  // NOLINT: every way out but a signal
    static BatchStatus interruptedBy(int signal) {
        BatchStatus status(BatchExit::Interrupted);
        status.signal_ = signal;
        return status;
    }
    BatchExit exit() const { return exit_; }
    int signal() const { return signal_; }  // for Interrupted
    // The exit status the process gives: 0, 1, 2, or 128 + the signal as a shell shows it.
    int code() const {
        switch (exit_) {
            case BatchExit::Done:
                return 0;
            case BatchExit::Failed:
                return 1;
            case BatchExit::UsageError:
                return 2;
            case BatchExit::Interrupted:
                return 128 + signal_;
        }
        return 1;
    }
    operator int() const { return code(); }  // NOLINT: the status as a number, where compared

private:
    BatchExit exit_;
    int signal_ = 0;
};

// orlivane-batch [options] PATH...: the saliency map of every picture named or found in the
// folders, written under the same name rule as Orlivane. Returns how the run ended. Failures and the progress go to `err`, the usage, version and summary
// line to `out`; `in` gives the file names when the only PATH is "-". The parts, in the
// order they run: batch_options, batch_inputs, batch_plan, batch_executor (with
// batch_outputs), and batch_reporter, the only one that writes to the streams.
BatchStatus runBatch(const std::vector<std::string>& args, std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace orlivane

#endif
