#ifndef ORLIVANE_SAVING_H
#define ORLIVANE_SAVING_H

// What every save shares: each file is written under a temporary name in its folder and
// renamed into place once whole (saveBmp, savePng, saveFiles), and a FIFO at the name is
// written directly. For a signal handler and for a tool's clean-up of its own temporaries.

#include <cstdio>
#include <string>

namespace orlivane {

// Removes the temporary files of the writes in progress. Async-signal-safe: for a handler
// that ends the process at once.
void removeTemporaryFiles() noexcept;

// With true, writes into a FIFO opened without waiting (saveFiles) give up instead of
// waiting longer for their reader to take the bytes; false lets them wait again.
// Async-signal-safe: for a handler that asks a run to stop.
void abandonWaitingWrites(bool abandon) noexcept;

// A stream writing into the FIFO open at fd (opened without blocking): each write waits in
// short polls for room, until abandonWaitingWrites gives up on it; closing it closes fd.
// nullptr (fd still the caller's, errno set) where it cannot be made.
std::FILE* fifoStream(int fd) noexcept;

// Whether a file name (no folder) is that of a write's temporary file:
// ".<name>.orlivane-" and six letters or digits.
bool isTemporaryFileName(const std::string& name);

// Whether a file name (no folder) is that of a temporary file for a file named `fileName`.
bool isTemporaryFileOf(const std::string& name, const std::string& fileName);

}  // namespace orlivane

#endif
