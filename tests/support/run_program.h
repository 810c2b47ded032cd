#ifndef ORLIVANE_TEST_RUN_PROGRAM_H
#define ORLIVANE_TEST_RUN_PROGRAM_H

#include <sys/types.h>

#include <cstdint>

#include <string>
#include <vector>

namespace orlivane::test {

struct ProgramResult {
    std::string out;  // standard output, byte for byte
    int status = -1;  // exit status, or -1 when it did not exit normally
};

// Runs `program` with exactly these arguments (no shell) in folder `cwd`.
ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd);

// Starts `program` in folder `cwd` with its standard streams on /dev/null; returns its pid.
pid_t startProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd);

// Starts `program` with these descriptors as its standard input, output and error (-1:
// /dev/null); returns its pid.
pid_t startProgramWith(const std::string& program, const std::vector<std::string>& args, const std::string& cwd, int in,
                       int out, int err);

// The address space this process holds now, in bytes.
std::uint64_t addressSpaceNow();

// Limits this process's address space (RLIMIT_AS) to what it holds now and `room` more: for
// a child that must run out where a run holds more than it counted.
void limitAddressSpace(std::uint64_t room);

// Waits for a started program: its exit status, 128 + the signal that ended it, or -1.
int waitForExit(pid_t pid);

// Waits for a started program: the signal that ended it, or 0 when it exited.
int waitForSignal(pid_t pid);

}  // namespace orlivane::test

#endif
