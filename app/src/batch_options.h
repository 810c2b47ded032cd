#ifndef ORLIVANE_BATCH_OPTIONS_H
#define ORLIVANE_BATCH_OPTIONS_H

#include <cstddef>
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
        run.mapFollowsInput = true;  // until --format chooses
        run.maxPixels = kDefaultMaxPixels;
        return run;
    }();
    bool quiet = false;
    bool progress = false;
    bool fromInput = false;  // the only PATH is "-": names come from standard input
    bool nulSeparated = false;
    bool skipExisting = false;
    std::string report;      // "-" for standard output; empty for none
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
// of the environment, checked against each other. An option's value follows it as the
// next word or after '=' (--crop 16:9, --crop=16:9); an optional value only after '='
// (--mask=otsu), so that a bare --mask never takes the next word, a PATH, for its value.
// "--" ends the options.
ParsedCommand parseBatchCommand(const std::vector<std::string>& args);

// One option of the command line: the parser, --help and the manual's check all read the
// table of them.
struct OptionParsing;  // the command being read
struct BatchOption {
    enum Value { None, Required, Optional };
    const char* name;  // as typed: "-o", "--crop"
    Value value;
    const char* valueName;  // "DIR", "W:H|WxH"; "" for None
    const char* help;       // the --help lines, '\n' between them
    // Sets what the option asks for from its value (null for none given): empty, or the
    // reason the value is refused.
    std::string (*apply)(OptionParsing& parsing, const BatchOption& option, const std::string* value);
};

// Every option, in the order --help gives them.
extern const BatchOption kBatchOptions[];
extern const std::size_t kBatchOptionCount;

// How the option is written with its value: "--crop W:H|WxH", "--mask[=T]", "-r".
std::string optionSynopsis(const BatchOption& option);

// The --help text.
std::string batchUsage();

}  // namespace orlivane

#endif
