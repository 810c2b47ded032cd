#ifndef ORLIVANE_BATCH_H
#define ORLIVANE_BATCH_H

#include <cstdio>
#include <string>
#include <vector>

namespace orlivane {

// orlivane-batch [options] PATH...: the saliency map of every picture named or found in the
// folders, written under the same name rule as Orlivane. Returns the exit status: 0 when
// every map was written, 1 when any picture, the report or an output stream failed, 2 for
// a usage error, 128 + the signal after SIGINT, SIGTERM or SIGHUP (the program then ends
// by that signal). Failures and the progress go to `err`, the usage, version and summary
// line to `out`; `in` gives the file names when the only PATH is "-". The parts, in the
// order they run: batch_options, batch_inputs, batch_plan, batch_executor (with
// batch_outputs), and batch_reporter, the only one that writes to the streams.
int runBatch(const std::vector<std::string>& args, std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace orlivane

#endif
