#ifndef ORLIVANE_TEST_RUN_PROGRAM_H
#define ORLIVANE_TEST_RUN_PROGRAM_H

#include <string>
#include <vector>

namespace orlivane::test {

struct ProgramResult {
    std::string out;  // standard output, byte for byte
    int status = -1;  // exit status, or -1 when it did not exit normally
};

// Runs `program` with exactly these arguments (no shell) in folder `cwd`.
ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cwd);

}  // namespace orlivane::test

#endif
