#ifndef ORLIVANE_BATCH_INPUTS_H
#define ORLIVANE_BATCH_INPUTS_H

#include <cstdio>
#include <string>
#include <vector>

#include "batch_options.h"

namespace orlivane {

struct Input {
    std::string path;
    std::string subfolder;  // below DIR with -o, with its final '/'; empty for none
    bool named = false;     // given on the command line or standard input, not found in a walk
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
};

// The pictures the command line names: each PATH that is a folder walked (its pictures in
// name order, with `recursive` its subfolders' too, links to folders followed, each folder
// once), every other PATH taken as named; with "-", the names read from `in`.
Inputs collectInputs(const BatchOptions& options, std::FILE* in);

// What a folder walk takes: names ending in .bmp, .png, .jpg or .jpeg, in any case, that
// are not the maps and overlays this tool writes.
bool isWalkedPictureName(const std::string& name);

}  // namespace orlivane

#endif
