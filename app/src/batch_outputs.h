#ifndef ORLIVANE_BATCH_OUTPUTS_H
#define ORLIVANE_BATCH_OUTPUTS_H

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "batch_plan.h"

namespace orlivane {

// The folders a run writes into, each made (with its parents) when the first picture that
// needs it is about to be written, never for an input that fails before. When a folder is
// first used, the temporary files that a killed run left there for this run's own output
// names, an hour old or more, are removed; no other file is touched.
class OutputFolders {
public:
    explicit OutputFolders(const std::vector<Job>& jobs);
    // Empty when the folder is there, else the system's reason (the same for every later
    // call on it). Safe from several threads.
    std::string prepare(const std::string& folder);

private:
    std::mutex mutex_;
    std::map<std::string, std::set<std::string>> names_;  // folder -> the file names written there
    std::map<std::string, std::string> prepared_;         // folder -> its outcome
};

// Makes -o DIR and proves it takes new files by creating and removing one: empty when it
// does, else the system's reason.
std::string checkOutputFolder(const std::string& folder);

// Whether `path` is a regular file that is a whole map or overlay of a width x height
// picture: a 24-bit BMP whose header and file size agree with the size, or a PNG (gray for
// a map, RGB for an overlay) whose IHDR does and whose last chunk is IEND.
bool isCompleteOutput(const std::string& path, std::int32_t width, std::int32_t height, bool png, bool overlay);

// The note a crop, thumbnail or mask carries (a PNG's tEXt, a JPEG's comment): this tool's
// name and what decides the file's pixels, so that a file at such a name is known for this
// tool's and --skip-existing takes only one made the same way. Empty for a map or overlay.
// `lossy`: a JPEG or lossy WebP, whose quality decides its pixels too.
std::string outputNote(const RunOptions& options, OutputKind kind, bool lossy);

// The note of a PNG or JPEG file (OutputFile::note), or empty.
std::string noteOf(const std::string& path);

// Whether a note is this tool's (a file at a crop, thumbnail or mask name without one is a
// user's, never written over).
bool isOwnNote(const std::string& note);

// Whether `path` is a regular file that is a whole file of this kind: a PNG (gray or RGB), a
// JPEG (SOI to EOI) or a WebP (its RIFF size that of the file) of width x height (with
// `atMost`, of no more than that either way), carrying `note`.
bool isCompleteDecisionOutput(const std::string& path, std::int32_t width, std::int32_t height, bool atMost,
                              FileKind kind, const std::string& note);

// The same for a WebP alone: a map or an overlay (no note), or a crop or thumbnail.
bool isCompleteWebp(const std::string& path, std::int32_t width, std::int32_t height, bool atMost,
                    const std::string& note);

}  // namespace orlivane

#endif
