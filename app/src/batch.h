#ifndef ORLIVANE_BATCH_H
#define ORLIVANE_BATCH_H

#include <cstdio>
#include <string>
#include <vector>

namespace orlivane {

// orlivane-batch [options] PATH...: the saliency map of every BMP file named or found in the
// folders, written under the same name rule as Orlivane. Returns the exit status: 0 when
// every map was written, 1 when any picture failed, 2 for a usage error. Failures and the
// progress bar go to `err`, the usage, version and summary line to `out`; `in` gives the
// file names when the only PATH is "-".
int runBatch(const std::vector<std::string>& args, std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace orlivane

#endif
