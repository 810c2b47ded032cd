#ifndef ORLIVANE_BATCH_INPUTS_H
#define ORLIVANE_BATCH_INPUTS_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "batch_options.h"

namespace orlivane {

// A file's identity whatever its names: its device and inode (both 0: not known).
struct FileId {
    std::uint64_t device = 0, inode = 0;
    bool known() const { return device != 0 || inode != 0; }
    bool operator==(const FileId& o) const { return device == o.device && inode == o.inode; }
    bool operator<(const FileId& o) const { return device != o.device ? device < o.device : inode < o.inode; }
};

struct Input {
    std::string path;
    std::string subfolder;  // below DIR with -o, with its final '/'; empty for none
    bool named = false;     // given on the command line or standard input, not found in a walk
    FileId id;              // of the file it names, where it could be told
};

// Something that could not be taken as an input (a folder that cannot be read, a name list
// that cannot be read), with the system's reason.
struct Failure {
    std::string name;
    std::string reason;
};

struct Inputs {
    std::vector<Input> pictures;  // sorted by path
    std::vector<Failure> failures;
    std::vector<std::string> leftOut;  // walked pictures named as this run's outputs are, sorted
    FileId list;                       // the name list read from standard input
    // Folders given that hold no picture, each with what the user may have meant: said, and
    // no failure (there is nothing to do, as for cp -r of an empty folder).
    std::vector<std::string> empty;
    std::size_t notEntered = 0;  // subfolders of the folders given, not walked without -r
    // Files a walk passed over because their names are no pictures', by kind (their extension
    // in capitals, else what their first bytes are, else "no extension").
    std::map<std::string, std::size_t> notRead;
};

// The pictures the command line names: each PATH that is a folder walked (its pictures in
// name order, with `recursive` its subfolders' too, links to folders followed, each folder
// once), every other PATH taken as named; with "-", the names read from `in`.
Inputs collectInputs(const BatchOptions& options, std::FILE* in);

// What a folder walk takes: names ending in .bmp, .png, .jpg or .jpeg, in any case.
bool isPictureName(const std::string& name);

// The kind Inputs::notRead counts the file at `path` (of that last component) under.
std::string notReadKind(const std::string& path, const std::string& name);

// The name endings of the outputs a run of these options writes: a walk leaves out the
// pictures named so, which are this run's outputs or an earlier run's of the same kind.
// Pictures named as other outputs (crops in a run that writes none) are pictures like any.
std::vector<std::string> outputSuffixes(const RunOptions& options);

}  // namespace orlivane

#endif
