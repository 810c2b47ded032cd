#ifndef ORLIVANE_BATCH_OPTIONS_H
#define ORLIVANE_BATCH_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "picture_run.h"

namespace orlivane {

struct BatchOptions {
    bool recursive = false;
    RunOptions run = [] {
        RunOptions run;
        run.anyFormat = true;
        run.maxPixels = kDefaultMaxPixels;
        return run;
    }();
    bool quiet = false;
    bool progress = false;
    bool fromInput = false;  // the only PATH is "-": names come from standard input
    bool nulSeparated = false;
    bool skipExisting = false;
    std::string report;  // "-" for standard output; empty for none
    bool newReport = false;  // the report file is started afresh (else appended to)
    std::string outDir;
    unsigned jobs = 0;  // 0: the cores this process may use
    std::uint64_t shard = 0, shards = 1;
    std::vector<std::string> paths;
};

// What the command line asks for: a run, the help or the version text, or a usage error.
struct ParsedCommand {
    enum { Run, Help, Version, UsageError } what = Run;
    BatchOptions options;
    std::string error;  // for UsageError
};

// Reads the command line; --shard auto takes K and N from the Slurm job array variables
// of the environment, checked against each other.
ParsedCommand parseBatchCommand(const std::vector<std::string>& args);

// The --help text.
extern const char kBatchUsage[];

}  // namespace orlivane

#endif
