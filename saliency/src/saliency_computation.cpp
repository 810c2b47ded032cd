#include <algorithm>
#include <cstdint>
#include <new>
#include <type_traits>
#include <vector>

#include "orlivane/size_rule.h"
#include "huge_pages.h"
#include "orlivane/saliency.h"
#include "colour_palette.h"
#include "kernel_table.h"
#include "parallel.h"
#include "rolling_threads.h"
#include "saliency_kernels.h"

namespace orlivane {

using kernels::KernelTable;

namespace {

// The working arrays of one computation, each n doubles, and `extra` doubles of scratch
// after them, in one block: one allocation, on huge pages even where each array alone would
// be too small for them. From the caller's workspace when there is one, else its own,
// released with it.
class WorkBlock {
public:
    WorkBlock(std::size_t n, std::size_t arrays, std::size_t extra, SaliencyWorkspace* workspace)
        : n_(n), arrays_(arrays) {
        const std::size_t count = n * arrays + extra;
        if (workspace != nullptr) {
            base_ = workspace->reserve(count);
        } else {
            own_ = std::make_unique<memory::Buffer<double>>(count);
            base_ = own_->data();
        }
    }
    double* array(std::size_t i) { return base_ + i * n_; }
    double* extra() { return base_ + arrays_ * n_; }

private:
    std::size_t n_, arrays_;
    std::unique_ptr<memory::Buffer<double>> own_;
    double* base_ = nullptr;
};

Status checkSize(std::int32_t width, std::int32_t height, std::size_t& n) {
    if (!withinSizeRule(width, height)) return Status::UnsupportedSize;
    n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    return Status::Ok;
}

}  // namespace

std::uint64_t saliencyWorkingBytes(std::int32_t width, std::int32_t height) {
    return saliencyWorkingBytes(width, height, 1);
}

namespace {

// From this many threads on, a picture of too many colours for a palette keeps no plane.
constexpr int kPixelsAgainThreads = 4;

// Threads for a picture of n pixels when `asked` are: they pay from a few hundred thousand
// pixels on, and the table rows of their bands' cursors grow with them and the width, kept
// within 4 bytes a pixel (a wide, short picture takes fewer).
int threadsFor(std::int32_t width, std::int32_t height, int asked) {
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    int threads = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(std::max(asked, 1)), std::max<std::size_t>(1, n >> 17)));
    while (threads > 1 && kernels::threadedRollingValues(width, height, threads) * sizeof(double) > 4 * n) --threads;
    return threads;
}

}  // namespace

std::uint64_t saliencyWorkingBytes(std::int32_t width, std::int32_t height, int threads) {
    if (width < 0 || height < 0) return 0;
    const std::uint64_t n = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    const std::uint64_t cache = kernels::LabConverter::memoryBytes(static_cast<std::size_t>(n));
    const std::uint64_t w = static_cast<std::uint64_t>(width);
    threads = threadsFor(width, height, threads);
    if (threads > 1) {
        // The map, and three planes on fewer than kPixelsAgainThreads; the bands' cursors and
        // each thread's rows, each thread's colour cache. The palette's takes no more.
        const std::uint64_t t = static_cast<std::uint64_t>(threads);
        return n * (threads >= kPixelsAgainThreads ? 8 : 32) +
               kernels::threadedRollingValues(width, height, threads) * sizeof(double) +
               t * kernels::LabConverter::memoryBytes(static_cast<std::size_t>(n / t + 1));
    }
    // The planes' way; the palette's takes less (map, numbers, at most n / 8 colours).
    const std::uint64_t ring = width > 0 ? static_cast<std::uint64_t>(kernels::ringRowsFor(width, height)) * w : 0;
    return (n * 3 + ring + kernels::rollingCursorValues(width) + kernels::rollingRowValues(width)) * sizeof(double) +
           cache;
}

namespace {

// Pictures below this many pixels skip the palette: its table costs more than it saves.
constexpr std::size_t kPaletteMinPixels = std::size_t{1} << 12;

// Colours past this share of the pixels send a picture to the planes: its palette would
// save little memory and cost time.
std::size_t mostPaletteColours(std::size_t n) { return n / 8; }

}  // namespace

std::uint64_t saliencyLeanWorkingBytes(std::int32_t width, std::int32_t height, PixelUse pixels) {
    if (width < 0 || height < 0) return 0;
    const std::uint64_t n = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    const std::uint64_t rolling =
        (kernels::rollingCursorValues(width) + kernels::rollingRowValues(width)) * sizeof(double);
    const std::uint64_t palette =
        n < kPaletteMinPixels
            ? 0
            : (pixels == PixelUse::ReadOnly ? (n + 1) / 2 * sizeof(double) : 0) +
                  kernels::ColourPalette::memoryBytes(mostPaletteColours(static_cast<std::size_t>(n)));
    const std::uint64_t rowsAgain = kernels::rollingPixelSlotValues(width) * sizeof(double) +
                                    kernels::LabConverter::memoryBytes(static_cast<std::size_t>(n));
    return n * sizeof(double) + rolling + std::max(palette, rowsAgain);
}

namespace {

// Rows of `width` doubles that fit in a picture's pixels, up to `rows`: none where the
// pixels are not aligned for doubles.
std::int32_t ringRowsInPixels(const PictureView& picture, std::int32_t rows) {
    if (reinterpret_cast<std::uintptr_t>(picture.pixels) % alignof(double) != 0) return 0;
    const std::size_t bytes =
        ((static_cast<std::size_t>(picture.height) - 1) * picture.stride + static_cast<std::size_t>(picture.width)) *
        sizeof(std::uint32_t);
    const std::size_t fit = bytes / (static_cast<std::size_t>(picture.width) * sizeof(double));
    return static_cast<std::int32_t>(std::min<std::size_t>(fit, static_cast<std::size_t>(rows)));
}

}  // namespace

std::uint64_t saliencyWorkingBytesConsumingPixels(std::int32_t width, std::int32_t height) {
    const std::uint64_t all = saliencyWorkingBytes(width, height, 1);
    if (width <= 0 || height <= 0) return all;
    const PictureView packed{nullptr, width, height, static_cast<std::size_t>(width)};
    const std::int32_t rows = ringRowsInPixels(packed, kernels::ringRowsFor(width, height));
    return all - static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(width) * sizeof(double);
}

namespace {

// Stretches the map in blocks of rows on `threads` threads.
void stretchOnThreads(double* map, std::size_t n, kernels::ValueRange range, int threads, const KernelTable& k) {
    constexpr std::size_t kBlock = std::size_t{1} << 16;
    const int tasks = static_cast<int>((n + kBlock - 1) / kBlock);
    parallel::forEachTask(threads, tasks, [&](int task, int) {
        const std::size_t start = static_cast<std::size_t>(task) * kBlock;
        k.stretch(map + start, std::min(n - start, kBlock), range);
    });
}

// Starts the lifetime of `count` objects of a trivial type T in memory that held objects of
// another, so that they are written and read as T without type punning; their values are
// indeterminate. Compiles to nothing.
template <class T>
T* placeInto(void* memory, std::size_t count) {
    static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);
    T* const first = static_cast<T*>(memory);
    for (std::size_t i = 0; i < count; ++i) new (first + i) T;
    return std::launder(first);
}

// Where a palette's numbers go: the caller's pixels where it lends or gives them up, else the
// work block after `rollingValues` doubles of rolling rows (half a double each). In the work
// block the numbers are objects of their own type, and doubles again after.
class PaletteIndex {
public:
    PaletteIndex(const PictureView& picture, std::size_t n, const SaliencyOptions& options, std::size_t rollingValues)
        : borrowed_(options.pixels != PixelUse::ReadOnly),
          work_(0, 0, rollingValues + (borrowed_ ? 0 : (n + 1) / 2), options.workspace),
          again_{work_.extra() + rollingValues, borrowed_ ? 0 : (n + 1) / 2},
          index_(borrowed_ ? const_cast<std::uint32_t*>(picture.pixels)
                           : placeInto<std::uint32_t>(work_.extra() + rollingValues, 2 * again_.doubles)),
          stride_(borrowed_ ? picture.stride : static_cast<std::size_t>(picture.width)) {}

    double* rolling() { return work_.extra(); }
    std::uint32_t* index() const { return index_; }
    std::size_t stride() const { return stride_; }
    bool borrowed() const { return borrowed_; }

private:
    struct DoublesAgain {
        void* memory;
        std::size_t doubles;
        ~DoublesAgain() {
            if (doubles > 0) placeInto<double>(memory, doubles);
        }
    };
    bool borrowed_;
    WorkBlock work_;
    DoublesAgain again_;
    std::uint32_t* index_;
    std::size_t stride_;
};

// One thread, with the rolling sums: from a palette of the picture's colours with no plane
// at all, or from planes with L* in the map.
class RollingComputation {
public:
    RollingComputation(const PictureView& picture, double* map, std::size_t n, const SaliencyOptions& options,
                       const KernelTable& kernels)
        : k_(kernels),
          picture_(picture),
          map_(map),
          n_(n),
          options_(options),
          w_(static_cast<std::size_t>(picture.width)),
          rollingValues_(kernels::rollingCursorValues(picture.width) + kernels::rollingRowValues(picture.width)) {}

    Status run() {
        kernels::ValueRange range{};
        // The palette first: on a photograph it is no slower than planes in warm memory
        // and touches half the bytes, which counts when many threads share the memory
        // (bench/README.md).
        // Lean, a picture with too many colours for it keeps no plane either, converting
        // each row again every time the sums read it.
        if (!fromPalette(range)) {
            if (options_.leanMemory) fromPixels(range);
            else fromPlanes(range);
        }
        if (options_.normalise) k_.stretch(map_, n_, range);
        return Status::Ok;
    }

private:
    kernels::RollingMemory parts(double* rolling, double* ring) const {
        return {rolling, rolling + kernels::rollingCursorValues(picture_.width), ring};
    }

    // False when the picture has too many colours for it.
    bool fromPalette(kernels::ValueRange& range) {
        if (n_ < kPaletteMinPixels) return false;
        const bool giveBack = options_.pixels == PixelUse::Lent;
        PaletteIndex numbers(picture_, n_, options_, rollingValues_);
        const bool borrowed = numbers.borrowed();
        double* const rolling = numbers.rolling();
        std::uint32_t* const index = numbers.index();
        const std::size_t stride = numbers.stride();
        kernels::ColourPalette palette;
        if (!palette.build(picture_, index, stride, mostPaletteColours(n_), options_.pixels != PixelUse::GivenUp, k_))
            return false;
        try {
            palette.convert(k_);
        } catch (const std::bad_alloc&) {
            if (borrowed) palette.restore(index, picture_.width, picture_.height, stride);
            throw;
        }
        range = k_.rollingPalette(index, stride, palette.lab(), picture_.width, picture_.height, map_,
                                  parts(rolling, nullptr));
        if (giveBack) palette.restore(index, picture_.width, picture_.height, stride);
        return true;
    }

    void fromPixels(kernels::ValueRange& range) {
        WorkBlock work(0, 0, rollingValues_ + kernels::rollingPixelSlotValues(picture_.width), options_.workspace);
        double* const rolling = work.extra();
        kernels::LabConverter converter(n_, k_);
        range = k_.rollingPixels(picture_.pixels, picture_.stride, converter, picture_.width, picture_.height, map_,
                                 parts(rolling, nullptr), rolling + rollingValues_);
    }

    void fromPlanes(kernels::ValueRange& range) {
        // The map holds the L* plane until the sums replace it row by row, which saves the
        // map's 8 bytes a pixel of fresh memory. The sums that wait meanwhile go in the
        // picture's own pixels as far as they fit, where the caller gives them up.
        const std::int32_t ringRows = kernels::ringRowsFor(picture_.width, picture_.height);
        const std::int32_t pixelRows = options_.pixels == PixelUse::GivenUp ? ringRowsInPixels(picture_, ringRows) : 0;
        WorkBlock work(n_, 2, rollingValues_ + static_cast<std::size_t>(ringRows - pixelRows) * w_, options_.workspace);
        double* const planes[3] = {map_, work.array(0), work.array(1)};
        {
            // Its cache goes before the sums take their memory.
            kernels::LabConverter converter(n_, k_);
            for (std::int32_t y = 0; y < picture_.height; ++y) {
                const std::size_t at = static_cast<std::size_t>(y) * w_;
                converter.convert(picture_.pixels + static_cast<std::size_t>(y) * picture_.stride, w_, planes[0] + at,
                                  planes[1] + at, planes[2] + at);
            }
        }
        const double* const readPlanes[3] = {planes[0], planes[1], planes[2]};
        double* const rolling = work.extra();
        kernels::RollingMemory memory = parts(rolling, rolling + rollingValues_);
        // The pixels, read for the last time above, become doubles for the ring, and pixels
        // (holding nothing) again after it.
        void* const pixelMemory = const_cast<std::uint32_t*>(picture_.pixels);
        const std::size_t ringValues = static_cast<std::size_t>(pixelRows) * w_;
        if (pixelRows > 0) {
            memory.ringTail = memory.ring;
            memory.ring = placeInto<double>(pixelMemory, ringValues);
            memory.ringHeadRows = pixelRows;
        }
        range = k_.rollingPlanes(readPlanes, picture_.width, picture_.height, map_, memory);
        if (pixelRows > 0) placeInto<std::uint32_t>(pixelMemory, ringValues * sizeof(double) / sizeof(std::uint32_t));
    }

    const KernelTable& k_;
    const PictureView& picture_;
    double* map_;
    std::size_t n_;
    const SaliencyOptions& options_;
    std::size_t w_;
    std::size_t rollingValues_;
};

// Several threads with the rolling sums: from a palette numbered on them, or from planes
// converted on them, stored apart from the map (the map is written a block of rows at a time).
class ThreadedComputation {
public:
    ThreadedComputation(const PictureView& picture, double* map, std::size_t n, const SaliencyOptions& options,
                        int threads, const KernelTable& kernels)
        : k_(kernels),
          picture_(picture),
          map_(map),
          n_(n),
          options_(options),
          threads_(threads),
          w_(static_cast<std::size_t>(picture.width)),
          rollingValues_(kernels::threadedRollingValues(picture.width, picture.height, threads)) {}

    Status run() {
        kernels::ValueRange range{};
        if (!fromPalette(range)) {
            if (threads_ >= kPixelsAgainThreads) fromPixels(range);
            else fromPlanes(range);
        }
        if (options_.normalise) stretchOnThreads(map_, n_, range, threads_, k_);
        return Status::Ok;
    }

private:
    kernels::RowSource source() const {
        return {nullptr, 0, nullptr, {nullptr, nullptr, nullptr}, picture_.width, picture_.height};
    }

    // Rows of about 64 Ki pixels a task.
    template <class Rows>
    void inRowBlocks(const Rows& rows) const {
        const std::int32_t rowsPerTask =
            std::max<std::int32_t>(1, static_cast<std::int32_t>((std::size_t{1} << 16) / w_));
        const int tasks = static_cast<int>((picture_.height + rowsPerTask - 1) / rowsPerTask);
        parallel::forEachTask(threads_, tasks, [&](int task, int worker) {
            const std::int32_t y0 = task * rowsPerTask;
            rows(y0, std::min(picture_.height, y0 + rowsPerTask), worker);
        });
    }

    bool fromPalette(kernels::ValueRange& range) {
        if (n_ < kPaletteMinPixels) return false;
        const bool giveBack = options_.pixels == PixelUse::Lent;
        PaletteIndex numbers(picture_, n_, options_, rollingValues_);
        const bool borrowed = numbers.borrowed();
        double* const rolling = numbers.rolling();
        std::uint32_t* const index = numbers.index();
        const std::size_t stride = numbers.stride();
        kernels::ColourPalette palette;
        if (!palette.build(picture_, index, stride, mostPaletteColours(n_), options_.pixels != PixelUse::GivenUp, k_,
                           threads_))
            return false;
        pixelsIntact_ = options_.pixels != PixelUse::GivenUp;
        auto restore = [&] {
            inRowBlocks([&](std::int32_t y0, std::int32_t y1, int) {
                palette.restore(index + static_cast<std::size_t>(y0) * stride, picture_.width, y1 - y0, stride);
            });
        };
        try {
            palette.convert(k_, threads_);
            kernels::RowSource from = source();
            from.index = index;
            from.stride = stride;
            from.lab = palette.lab();
            range = kernels::rollingOnThreads(from, map_, threads_, k_, rolling);
        } catch (const std::bad_alloc&) {
            if (borrowed) restore();
            throw;
        }
        if (giveBack) restore();
        return true;
    }

    // No plane: every thread converts its rows again as its cursors read them. Cores enough
    // do the extra conversions in less time than a plane's fresh memory takes (bench/README.md).
    void fromPixels(kernels::ValueRange& range) {
        WorkBlock work(0, 0, rollingValues_, options_.workspace);
        std::vector<std::unique_ptr<kernels::LabConverter>> converters;
        std::vector<kernels::LabConverter*> each;
        for (int t = 0; t < threads_; ++t) {
            converters.push_back(
                std::make_unique<kernels::LabConverter>(n_ / static_cast<std::size_t>(threads_) + 1, k_));
            each.push_back(converters.back().get());
        }
        kernels::RowSource from = source();
        from.index = picture_.pixels;
        from.stride = picture_.stride;
        range = kernels::rollingOnThreads(from, map_, threads_, k_, work.extra(), each.data());
    }

    void fromPlanes(kernels::ValueRange& range) {
        WorkBlock work(n_, 3, rollingValues_, options_.workspace);
        double* const planes[3] = {work.array(0), work.array(1), work.array(2)};
        {
            std::vector<std::unique_ptr<kernels::LabConverter>> converters;
            for (int t = 0; t < threads_; ++t)
                converters.push_back(
                    std::make_unique<kernels::LabConverter>(n_ / static_cast<std::size_t>(threads_) + 1, k_));
            inRowBlocks([&](std::int32_t y0, std::int32_t y1, int worker) {
                for (std::int32_t y = y0; y < y1; ++y) {
                    const std::size_t at = static_cast<std::size_t>(y) * w_;
                    converters[static_cast<std::size_t>(worker)]->convert(
                        picture_.pixels + static_cast<std::size_t>(y) * picture_.stride, w_, planes[0] + at,
                        planes[1] + at, planes[2] + at);
                }
            });
        }
        kernels::RowSource from = source();
        for (int c = 0; c < 3; ++c) from.planes[c] = planes[c];
        range = kernels::rollingOnThreads(from, map_, threads_, k_, work.extra());
    }

public:
    // False once pixels given up hold the palette's numbers.
    bool pixelsIntact() const { return pixelsIntact_; }

private:
    const KernelTable& k_;
    const PictureView& picture_;
    double* map_;
    std::size_t n_;
    const SaliencyOptions& options_;
    int threads_;
    bool pixelsIntact_ = true;
    std::size_t w_;
    std::size_t rollingValues_;
};

}  // namespace

Status computeSaliencyMap(const PictureView& picture, double* map, std::size_t mapSize, bool normalise) noexcept {
    return computeSaliencyMap(picture, map, mapSize, SaliencyOptions{normalise, 1});
}

Status computeSaliencyMap(const PictureView& picture, double* map, std::size_t mapSize,
                          const SaliencyOptions& options) noexcept {
    std::size_t n = 0;
    const Status size = checkSize(picture.width, picture.height, n);
    if (size != Status::Ok || n == 0) return size;
    if (picture.pixels == nullptr || picture.stride < static_cast<std::size_t>(picture.width) || map == nullptr ||
        mapSize < n)
        return Status::SizeMismatch;
    if (options.threads < 1) return Status::UnsupportedThreads;
    // A lean computation keeps to one thread: its way of holding no plane converts rows again.
    const int threads = options.leanMemory ? 1 : threadsFor(picture.width, picture.height, options.threads);
    // One level for the whole computation, whatever limitCpuLevel does meanwhile.
    const KernelTable& k = kernels::currentKernels();
    try {
        if (threads > 1) {
            ThreadedComputation threaded(picture, map, n, options, threads, k);
            try {
                return threaded.run();
            } catch (const std::bad_alloc&) {
                // Several threads hold more than one: what memory does not allow them, one
                // thread does, unless the pixels given up already hold numbers.
                if (!threaded.pixelsIntact()) throw;
            }
        }
        return RollingComputation(picture, map, n, options, k).run();
    } catch (const std::bad_alloc&) {
        return Status::OutOfMemory;
    }
}

Status computeSaliencyFromLab(const double* L, const double* a, const double* b, std::size_t planeSize,
                              std::int32_t width, std::int32_t height, double* map, std::size_t mapSize,
                              bool normalise) noexcept {
    std::size_t n = 0;
    const Status size = checkSize(width, height, n);
    if (size != Status::Ok || n == 0) return size;
    if (L == nullptr || a == nullptr || b == nullptr || planeSize < n || map == nullptr || mapSize < n)
        return Status::SizeMismatch;
    const double* const planes[3] = {L, a, b};
    const KernelTable& k = kernels::currentKernels();
    kernels::ValueRange range{};
    try {
        WorkBlock work(n, 3, kernels::sumsScratchValues(width), nullptr);
        double* const tables[3] = {work.array(0), work.array(1), work.array(2)};
        const double* const readTables[3] = {tables[0], tables[1], tables[2]};
        kernels::buildTables(planes, width, height, tables);
        range = k.threeScaleSums(planes, readTables, width, height, 0, height, map, work.extra());
    } catch (const std::bad_alloc&) {
        return Status::OutOfMemory;
    }
    if (normalise) k.stretch(map, n, range);
    return Status::Ok;
}

}  // namespace orlivane
