#ifndef ORLIVANE_BATCH_EXECUTOR_H
#define ORLIVANE_BATCH_EXECUTOR_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "batch_options.h"
#include "batch_plan.h"
#include "batch_reporter.h"

namespace orlivane {

// One admission step for every picture: its working memory must fit beside what the other
// workers hold (a picture that alone exceeds the whole runs by itself, and its reader
// refuses it), and its threads come out of one budget, granted under one lock.
class Admission {
public:
    Admission(std::uint64_t memoryBytes, int threads) : memory_(memoryBytes), threads_(threads) {}
    void holdMemory(std::uint64_t bytes);  // waits until it fits
    void releaseMemory(std::uint64_t bytes);
    std::uint64_t memory() const { return memory_; }  // the whole budget (0: unknown)
    // At least 1 (the worker's own thread), at most `wanted`, within what is left.
    int takeThreads(int wanted);
    void returnThreads(int granted);

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    std::uint64_t memory_, heldMemory_ = 0;
    int threads_, busyThreads_ = 0;
};

// Bytes a picture's outputs hold beside the computation's working memory, at its size: the
// overlay's copy of the picture, the mask (the map's 0/255 bytes and the gray picture of
// them), the crop's copy of its pixels and the thumbnail's, and each PNG or JPEG file as
// encoded (no smaller than its pixels for noise, and copied once more for a note).
std::uint64_t outputWorkingBytes(std::int32_t width, std::int32_t height, const RunOptions& options);

// What a picture of this size and file is admitted with: the run's working memory on this
// many threads (or lean), the file (which may be read whole before it is decoded) and the
// decisions'.
std::uint64_t admittedBytes(std::int32_t width, std::int32_t height, std::uint64_t fileBytes, int threads, bool lean,
                            const RunOptions& options);

// How a run's threads (-j, or the usable cores) are shared: `workers` pictures in flight
// at once, no more than there are pictures; a picture that starts with `left` pictures
// (itself included) yet to start asks for one thread while the pictures left can keep every
// thread busy, else for its share of them; a lean picture for one.
unsigned workersFor(unsigned threads, std::size_t pictures);
int threadsToAsk(unsigned threads, std::size_t left, bool lean);

struct Tally {
    std::size_t written = 0, skipped = 0, notStarted = 0;
    double megapixels = 0;
};

// Runs the plan's jobs on a pool of workers, each picture admitted as above; the calling
// thread hands every outcome to the reporter as it comes in, with the progress. No new
// picture starts after a signal or once the reporter is broken; the ones in flight finish.
// Nothing a worker throws escapes it: its picture fails (Out of memory) and the run goes on.
Tally execute(const Plan& plan, const BatchOptions& options, Reporter& reporter);

}  // namespace orlivane

#endif
