#include "batch_executor.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "batch_outputs.h"
#include "batch_work_left.h"
#include "interrupts.h"
#include "orlivane/bmp.h"
#include "orlivane/memory_budget.h"
#include "orlivane/pictures.h"
#include "picture_run.h"

namespace orlivane {

void Admission::holdMemory(std::uint64_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    freed_.wait(lock, [&] { return heldMemory_ == 0 || memory_ == 0 || heldMemory_ + bytes <= memory_; });
    heldMemory_ += bytes;
}

void Admission::releaseMemory(std::uint64_t bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        heldMemory_ -= bytes;
    }
    freed_.notify_all();
}

int Admission::takeThreads(int wanted) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int granted = std::max(1, std::min(wanted, threads_ - busyThreads_));
    busyThreads_ += granted;
    return granted;
}

void Admission::returnThreads(int granted) {
    std::lock_guard<std::mutex> lock(mutex_);
    busyThreads_ -= granted;
}

std::uint64_t outputWorkingBytes(std::int32_t width, std::int32_t height, const RunOptions& o) {
    if (width <= 0 || height <= 0) return 0;
    const DecisionOptions& d = o.decisions;
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    const std::uint64_t thumb = static_cast<std::uint64_t>(d.thumbWidth) * static_cast<std::uint64_t>(d.thumbHeight);
    // An encoded file of noise may be larger than its samples (a 0/255 mask of noise nearly
    // two bytes a pixel), and is copied once for its note.
    auto encoded = [](std::uint64_t n, std::uint64_t channels) { return 2 * (channels + 1) * n; };
    std::uint64_t bytes = 0;
    // libwebp's lossless coder holds a copy of the picture and planes of its own besides the
    // file (bench/README.md).
    auto coded = [&](std::uint64_t channels) { return o.webp ? 16 * pixels : o.png ? encoded(pixels, channels) : 0; };
    if (!o.noMap) bytes += coded(1);  // the map's PNG or WebP
    // A BMP's rows in blocks, on however many threads the run is granted.
    if (!o.png && !o.webp) bytes += bmpWritingBytes(width, std::numeric_limits<int>::max());
    if (o.overlay) bytes += 4 * pixels + coded(3);                         // the blended copy
    if (d.mask || d.report) bytes += pixels;                               // the map's mask
    if (d.needsDetail()) bytes += 8 * pixels;                              // the picture's detail
    if (d.mask) bytes += 4 * pixels + encoded(pixels, 1);                  // its gray picture
    if (d.crop) bytes += (o.noMap ? 0 : 4 * pixels) + encoded(pixels, 3);  // copied out beside the map
    if (d.thumbnail) bytes += 8 * thumb + encoded(thumb, 3);               // its pixels and the resampling's
    return bytes;
}

std::uint64_t admittedBytes(std::int32_t width, std::int32_t height, std::uint64_t fileBytes, int threads, bool lean,
                            const RunOptions& options) {
    return runWorkingBytes(width, height, threads, lean) + fileBytes + outputWorkingBytes(width, height, options);
}

unsigned workersFor(unsigned threads, std::size_t pictures) {
    return static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(threads, pictures)));
}

int threadsToAsk(unsigned threads, std::size_t left, bool lean) {
    if (lean || left == 0 || left >= threads) return 1;
    return static_cast<int>(threads / left);
}

namespace {

// Whether a path was changed no earlier than `than`.
bool notOlder(const std::string& path, const struct stat& than) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return false;
    return info.st_mtim.tv_sec > than.st_mtim.tv_sec ||
           (info.st_mtim.tv_sec == than.st_mtim.tv_sec && info.st_mtim.tv_nsec >= than.st_mtim.tv_nsec);
}

// Finished jobs, in the order they finished, handed from the workers to the reporting
// thread without an allocation on the way.
class Finished {
public:
    explicit Finished(std::size_t jobs) : order_(jobs) {
        for (auto& slot : order_) slot.store(kNone);
    }
    void publish(std::size_t job) noexcept {
        order_[count_.fetch_add(1)].store(job, std::memory_order_release);
        wake();
    }
    void wake() noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        ++events_;
        ready_.notify_one();
    }
    // The next finished job, or kNone when none is there (yet).
    std::size_t take() {
        if (taken_ == order_.size()) return kNone;
        const std::size_t job = order_[taken_].load(std::memory_order_acquire);
        if (job != kNone) ++taken_;
        return job;
    }
    // Until something happened since the last wait, or a fifth of a second.
    void waitAWhile() {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait_for(lock, std::chrono::milliseconds(200), [&] { return events_ != seen_; });
        seen_ = events_;
    }
    std::size_t taken() const { return taken_; }
    static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

private:
    std::vector<std::atomic<std::size_t>> order_;
    std::atomic<std::size_t> count_{0};
    std::size_t taken_ = 0;
    std::size_t events_ = 0, seen_ = 0;  // under mutex_
    std::mutex mutex_;
    std::condition_variable ready_;
};

class Pool {
public:
    Pool(const Plan& plan, const BatchOptions& options, Reporter& reporter)
        : plan_(plan),
          o_(options),
          reporter_(reporter),
          folders_(plan.jobs),
          outcomes_(plan.jobs.size()),
          finished_(plan.jobs.size()),
          threads_(std::max(1u, options.jobs ? options.jobs : static_cast<unsigned>(usableCores()))),
          workers_(workersFor(threads_, plan.jobs.size())),
          admission_(memoryBudgetBytes(static_cast<int>(workers_)), static_cast<int>(threads_)) {
        run_ = o_.run;
        run_.waitForFifoReader = false;  // a FIFO without a reader must not hold the run
        // Taken before any picture is held. The whole budget above leaves room for every
        // worker's stack and arena; a picture alone needs room for one.
        run_.memoryBytes = memoryBudgetBytes(1);
    }

    Tally run() {
        const auto start = std::chrono::steady_clock::now();
        auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
        // As many workers as can be had: a thread that cannot be created is done without.
        std::vector<std::thread> threads;
        active_ = workers_;
        for (unsigned w = 0; w < workers_; ++w) {
            try {
                threads.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;
            }
        }
        active_ -= workers_ - static_cast<unsigned>(threads.size());
        if (threads.empty()) {
            ++active_;
            work();
        }
        bool toldOfSignal = false;
        for (;;) {
            const bool running = active_.load() > 0;
            report();
            // Said once, even where the pictures in flight ended before this thread woke.
            if (InterruptScope::received() != 0 && !toldOfSignal) {
                toldOfSignal = true;
                reporter_.interrupted(started_.load() - finished_.taken());
            }
            if (reporter_.showsProgress()) {
                probeAhead();
                reporter_.progress(finished_.taken(), plan_.jobs.size(), seconds(), tally_.megapixels,
                                   workLeft_.megapixelsLeft(), false);
            }
            if (!running) break;
            finished_.waitAWhile();
        }
        for (auto& t : threads) t.join();
        report();
        if (reporter_.showsProgress())
            reporter_.progress(finished_.taken(), plan_.jobs.size(), seconds(), tally_.megapixels, 0, true);
        tally_.notStarted = plan_.jobs.size() - std::min(plan_.jobs.size(), started_.load());
        return tally_;
    }

private:
    bool stopping() const { return InterruptScope::received() != 0 || reporter_.broken(); }

    // The declared sizes of pictures not yet started, a few milliseconds' worth at a time
    // between progress lines: their headers alone are read.
    void probeAhead() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
        for (probeNext_ = std::max(probeNext_, next_.load()); probeNext_ < plan_.jobs.size(); ++probeNext_) {
            if (std::chrono::steady_clock::now() >= until) break;
            const Job& job = plan_.jobs[probeNext_];
            std::int32_t width = 0, height = 0;
            if (job.refusal.empty()) probePicture(job.input.path, width, height);
            workLeft_.declared(probeNext_, static_cast<double>(width) * height / 1e6);
        }
    }

    void report() {
        for (std::size_t i; (i = finished_.take()) != Finished::kNone;) {
            JobOutcome& outcome = outcomes_[i];
            if (outcome.outOfMemory)
                outcome.line.input = plan_.jobs[i].input.path;  // the worker may not have got so far
            if (!outcome.outOfMemory && outcome.line.status == "written") {
                ++tally_.written;
                tally_.megapixels += static_cast<double>(outcome.line.width) * outcome.line.height / 1e6;
            } else if (!outcome.outOfMemory && outcome.line.status == "skipped") {
                ++tally_.skipped;
            }
            workLeft_.finished(i, static_cast<double>(outcome.line.width) * outcome.line.height / 1e6);
            reporter_.finished(outcome);
            outcome = JobOutcome{};
        }
    }

    void work() {
        // Made with the first picture, anew after a failure: its making allocates too.
        std::unique_ptr<RunContext> worker;
        std::uint64_t held = 0;  // of the memory budget, for what the worker keeps
        for (;;) {
            if (stopping()) break;
            const std::size_t i = next_.fetch_add(1);
            if (i >= plan_.jobs.size()) break;
            ++started_;
            const auto began = std::chrono::steady_clock::now();
            JobOutcome& outcome = outcomes_[i];
            try {
                outcome.line = failedLine(plan_.jobs[i].input.path, "");
                if (!worker) worker = std::make_unique<RunContext>();
                runJob(plan_.jobs[i], i, *worker, held, outcome);
                outcome.line.ms =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
            } catch (...) {
                outcome.outOfMemory = true;
                worker.reset();  // what is kept may be what ran out
            }
            finished_.publish(i);
        }
        admission_.releaseMemory(held);
        --active_;
        finished_.wake();
    }

    void runJob(const Job& job, std::size_t i, RunContext& kept, std::uint64_t& held, JobOutcome& outcome) {
        if (!job.refusal.empty()) {
            outcome.line.reason = job.refusal;
            return;
        }
        // The file is opened once: its header decides what the picture is admitted with.
        PictureFile file;
        const Outcome opened = file.open(job.input.path);
        if (!opened.ok()) {
            outcome.line.reason = opened.reason();
            return;
        }
        // Refused before memory is asked for it: a bomb must not wait for the whole machine.
        DecodeLimits pixels;
        pixels.maxPixels = run_.maxPixels;
        if (const Outcome within = checkPixelLimit(file.width(), file.height(), pixels); !within.ok()) {
            outcome.line.reason = within.reason();
            return;
        }
        // This picture's outputs, of the format that follows its own where no --format chose.
        const RunOptions run = outputsFor(run_, file.format());
        struct stat input {};
        if (o_.skipExisting && stat(job.input.path.c_str(), &input) == 0 &&
            alreadyDone(job, input, file, run, outcome)) {
            outcome.line.status = "skipped";
            return;
        }
        // A user's file at a crop's, thumbnail's or mask's name is never written over.
        for (std::size_t k = 0; k < job.outputs.size(); ++k) {
            struct stat there {};
            if (kinds_[k] == OutputKind::Map || kinds_[k] == OutputKind::Overlay ||
                stat(job.outputs[k].c_str(), &there) != 0 || !S_ISREG(there.st_mode) ||
                isOwnNote(noteOf(job.outputs[k])))
                continue;
            outcome.shownName = job.outputs[k];
            outcome.line.reason = "not made by orlivane-batch: left as it is";
            return;
        }
        const std::size_t left = plan_.jobs.size() - i;
        // A lean picture stays on one thread: more would be held idle.
        const bool lean = runsLean(file.width(), file.height(), run);
        int wanted = threadsToAsk(threads_, left, lean);
        // Several threads hold more (their bands' cursors and colour caches, and planes for a
        // picture of many colours): counted as if all were granted, and fewer are asked for
        // where the memory would not hold them. The file may be read whole before
        // it is decoded.
        // Fewer threads than asked may be granted, and fewer can hold more (noise keeps its
        // planes on two or three threads, not on four): the most any grant could hold.
        auto needed = [&](int threads) {
            std::uint64_t most = 0;
            for (int t = 1; t <= threads; ++t)
                most = std::max(most, admittedBytes(file.width(), file.height(), file.fileBytes(), t, lean, run));
            return most;
        };
        while (wanted > 1 && admission_.memory() != 0 && needed(wanted) > admission_.memory()) --wanted;
        const std::uint64_t bytes = needed(wanted);
        if (bytes > held) {
            // Never wait while holding: what is kept goes first, then the whole is asked for.
            admission_.releaseMemory(held);
            held = 0;
            kept = RunContext{};
            admission_.holdMemory(bytes);
            held = bytes;
        }
        const int granted = admission_.takeThreads(wanted);
        kept.lastPicture = left == 1;
        PictureResult result;
        try {
            result = makeSaliencyMap(file, job.input.path, job.folder, run, granted, &kept,
                                     [&] { return folders_.prepare(job.folder); });
        } catch (...) {
            admission_.returnThreads(granted);
            throw;
        }
        admission_.returnThreads(granted);
        outcome.line.width = result.width;
        outcome.line.height = result.height;
        if (result.written) {
            outcome.line.status = "written";
            outcome.line.outputs = result.outputs;
            if (result.decided) {
                outcome.line.decided = true;
                outcome.line.cropped = run_.decisions.crop;
                const DecisionOptions& d = run_.decisions;
                const Crop& c = result.decisions.crop;
                outcome.line.cropSmaller = d.crop && !d.cropWindow.byAspect &&
                                           (c.width < d.cropWindow.width || c.height < d.cropWindow.height);
                if (d.thumbnail) {
                    outcome.line.thumbWidth = result.decisions.thumbnail.width;
                    outcome.line.thumbHeight = result.decisions.thumbnail.height;
                    outcome.line.thumbSmaller =
                        outcome.line.thumbWidth < d.thumbWidth || outcome.line.thumbHeight < d.thumbHeight;
                }
                outcome.line.decisions = std::move(static_cast<DecisionFigures&>(result.decisions));
            }
            return;
        }
        // A write that failed names the file and the system's reason.
        outcome.shownName = result.failedFile;
        outcome.line.reason =
            !result.failedFile.empty() && !result.systemReason.empty() ? result.systemReason : result.reason();
    }

    // Outputs that are complete outputs of this input, of their kind, not older than it and,
    // for the decisions, made with the same settings: the outcome then gives them and their size.
    bool alreadyDone(const Job& job, const struct stat& input, const PictureFile& file, const RunOptions& run,
                     JobOutcome& outcome) const {
        const std::int32_t width = file.width(), height = file.height();
        // A JPEG turned upright by its EXIF data has its sides swapped.
        const bool turnable = !o_.run.keepOrientation && file.format() == PictureFormat::Jpeg;
        bool stored = true, turned = turnable;
        if (job.outputs.empty()) return false;  // a report alone: nothing to find
        const DecisionOptions& d = o_.run.decisions;
        for (std::size_t k = 0; k < job.outputs.size(); ++k) {
            const std::string& name = job.outputs[k];
            if (!notOlder(name, input)) return false;
            const OutputKind kind = kinds_[k];
            const FileKind photograph = photographFileKind(file.format());
            const bool lossy = (kind == OutputKind::Crop || kind == OutputKind::Thumbnail) &&
                               (photograph == FileKind::Jpeg || photograph == FileKind::WebpLossy);
            const std::string note = outputNote(o_.run, kind, lossy);
            auto complete = [&](std::int32_t w, std::int32_t h) {
                switch (kind) {
                    case OutputKind::Map:
                        return run.webp ? isCompleteWebp(name, w, h, false, "")
                                        : isCompleteOutput(name, w, h, run.png, false);
                    case OutputKind::Overlay:
                        return run.webp ? isCompleteWebp(name, w, h, false, "")
                                        : isCompleteOutput(name, w, h, run.png, true);
                    case OutputKind::Mask:
                        return isCompleteDecisionOutput(name, w, h, false, FileKind::PngGray, note);
                    case OutputKind::Crop:
                        return isCompleteDecisionOutput(name, w, h, true, photograph, note);
                    case OutputKind::Thumbnail:
                        // Not enlarged, it may be its window, smaller than asked.
                        return isCompleteDecisionOutput(name, d.thumbWidth, d.thumbHeight, !d.enlarge, photograph,
                                                        note);
                }
                return false;
            };
            stored = stored && complete(width, height);
            turned = turned && complete(height, width);
            if (!stored && !turned) return false;
        }
        outcome.line.width = stored ? width : height;
        outcome.line.height = stored ? height : width;
        outcome.line.outputs = job.outputs;
        return true;
    }

    const Plan& plan_;
    const BatchOptions& o_;
    RunOptions run_;
    const std::vector<OutputKind> kinds_ = outputKinds(o_.run);  // of each job's outputs
    Reporter& reporter_;
    OutputFolders folders_;
    std::vector<JobOutcome> outcomes_;
    Finished finished_;
    const unsigned threads_;  // -j: the threads the whole run may use
    const unsigned workers_;  // pictures in flight at once, no more than there are pictures
    Admission admission_;
    std::atomic<std::size_t> next_{0}, started_{0};
    std::atomic<unsigned> active_{0};
    Tally tally_;
    WorkLeft workLeft_{plan_.jobs.size()};  // the coordinating thread's alone
    std::size_t probeNext_ = 0;
};

}  // namespace

Tally execute(const Plan& plan, const BatchOptions& options, Reporter& reporter) {
    Pool pool(plan, options, reporter);
    return pool.run();
}

}  // namespace orlivane
