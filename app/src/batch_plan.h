#ifndef ORLIVANE_BATCH_PLAN_H
#define ORLIVANE_BATCH_PLAN_H

#include <cstddef>
#include <string>
#include <vector>

#include "batch_inputs.h"
#include "batch_options.h"

namespace orlivane {

// What each of a picture's outputs is, in the order a job names them.
enum class OutputKind { Map, Overlay, Mask, Crop, Thumbnail };
std::vector<OutputKind> outputKinds(const RunOptions& options);

struct Job {
    Input input;
    std::string folder;  // where its outputs go, with its final '/'; empty: here
    std::vector<std::string>
        outputs;          // the map (but with --no-map), then the overlay, mask, crop and thumbnail asked for
    std::string refusal;  // why it is refused before any work starts, or empty
};

struct Plan {
    std::vector<Job> jobs;  // this shard's, in the sorted order
    std::size_t otherShards = 0;
    std::string reportConflict;  // why the report file cannot be written, or empty
};

// The outputs of every input, decided on the whole sorted list before the shard is taken,
// so that every shard reaches the same verdict: a second input whose output lands on the
// same file (by the folder's identity and the name) is refused, so is an input one of whose
// outputs is an input of the run (an input is never written over), and a named input that
// is not a regular file. A report file that is an input, the name list `list` or an output
// of the run (by its place, or through a link by its device and inode) is a conflict.
// Writes no file.
Plan makePlan(const std::vector<Input>& inputs, const BatchOptions& options, const FileId& list = {});

}  // namespace orlivane

#endif
