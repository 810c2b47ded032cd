#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "huge_pages.h"
#include "orlivane/cpu_level.h"
#include "orlivane/saliency.h"
#include "orlivane/saliency_detector.h"
#include "parallel.h"

#include <atomic>
#include <thread>
#include "saliency_kernels.h"

namespace orlivane {

namespace {

constexpr int kScales = 3;
constexpr double kNormalisedTop = 255.0;
constexpr double kStartMax = 0.0;
constexpr double kStartMin = 1073741824.0;  // 2^30

// One row of one scale: the table rows above the window (y1 - 1) and at its bottom (y2),
// and the pixel row's centre values, for each of L*, a*, b*.
struct RowWindow {
    const double* above[3];
    const double* bottom[3];
    const double* centre[3];
    const double* inv;  // 1 / pixel count of each column's window
    std::int32_t r;
    std::int32_t lastColumn;
};

// Always inlined, so that each level's variant of a kernel has its own vector code.
#define ORLIVANE_INLINE inline __attribute__((always_inline))

// Window sum of one table, exactly as windowSum forms it for the clip case at hand. With the
// window clipped on the right, the entries of the last column are the same for the whole
// span and come in as values.
template <bool Left, bool Right, bool Top>
ORLIVANE_INLINE double clippedSum(const double* above, const double* bottom, std::int32_t x1, std::int32_t x2,
                                  double aboveLast, double bottomLast) {
    const double corner = Right ? bottomLast : bottom[x2];
    if (Left && Top) return corner;
    if (Left) return corner - (Right ? aboveLast : above[x2]);
    if (Top) return corner - bottom[x1 - 1];
    return ((above[x1 - 1] + corner) - (Right ? aboveLast : above[x2])) - bottom[x1 - 1];
}

// Adds one scale's squared distances to sums[xa..xb). Within the span the window is clipped
// the same way for every pixel, so the loop has no branches and vectorises. The sums row is
// never a table or plane row.
template <bool Left, bool Right, bool Top>
ORLIVANE_INLINE void addScaleSpan(const double* __restrict aL, const double* __restrict aA,
                                  const double* __restrict aB, const double* __restrict bL,
                                  const double* __restrict bA, const double* __restrict bB,
                                  const double* __restrict cL, const double* __restrict cA,
                                  const double* __restrict cB, const double* __restrict invCount,
                                  double* __restrict sums, std::int32_t r, std::int32_t last, std::int32_t xa,
                                  std::int32_t xb) {
    const double aLast[3] = {Top ? 0.0 : aL[last], Top ? 0.0 : aA[last], Top ? 0.0 : aB[last]};
    const double bLast[3] = {bL[last], bA[last], bB[last]};
    for (std::int32_t x = xa; x < xb; ++x) {
        const std::int32_t x1 = Left ? 0 : x - r;
        const std::int32_t x2 = Right ? last : x + r;
        const double inv = invCount[x];
        const double dL = clippedSum<Left, Right, Top>(aL, bL, x1, x2, aLast[0], bLast[0]) * inv - cL[x];
        const double dA = clippedSum<Left, Right, Top>(aA, bA, x1, x2, aLast[1], bLast[1]) * inv - cA[x];
        const double dB = clippedSum<Left, Right, Top>(aB, bB, x1, x2, aLast[2], bLast[2]) * inv - cB[x];
        sums[x] = ((dA * dA + dB * dB) + dL * dL) + sums[x];
    }
}

template <bool Left, bool Right, bool Top>
ORLIVANE_INLINE void addScaleSpan(const RowWindow& w, std::int32_t xa, std::int32_t xb, double* sums) {
    addScaleSpan<Left, Right, Top>(w.above[0], w.above[1], w.above[2], w.bottom[0], w.bottom[1], w.bottom[2],
                                   w.centre[0], w.centre[1], w.centre[2], w.inv, sums, w.r, w.lastColumn, xa, xb);
}

template <bool Top>
ORLIVANE_INLINE void addScaleSpanFor(bool left, bool right, const RowWindow& w, std::int32_t xa, std::int32_t xb,
                     double* out) {
    if (left && right) addScaleSpan<true, true, Top>(w, xa, xb, out);
    else if (left) addScaleSpan<true, false, Top>(w, xa, xb, out);
    else if (right) addScaleSpan<false, true, Top>(w, xa, xb, out);
    else addScaleSpan<false, false, Top>(w, xa, xb, out);
}

// Adds one scale to a whole row, span by span: a column is left-clipped while x <= r and
// right-clipped from x = width - 1 - r on.
ORLIVANE_INLINE void addScaleRow(const RowWindow& w, bool top, std::int32_t width, double* out) {
    const std::int32_t firstUnclippedLeft = std::min(w.r + 1, width);
    const std::int32_t firstClippedRight = std::max(width - 1 - w.r, 0);
    std::int32_t cuts[4] = {0, firstUnclippedLeft, firstClippedRight, width};
    std::sort(cuts, cuts + 4);
    for (int i = 0; i < 3; ++i) {
        const std::int32_t xa = cuts[i];
        const std::int32_t xb = cuts[i + 1];
        if (xa >= xb) continue;
        const bool left = xa < firstUnclippedLeft;
        const bool right = xa >= firstClippedRight;
        if (top) addScaleSpanFor<true>(left, right, w, xa, xb, out);
        else addScaleSpanFor<false>(left, right, w, xa, xb, out);
    }
}

// 1 / ((x2 - x1 + 1) * rows) for every column x of a row, x1 and x2 its window's clipped
// first and last column. Column x and its mirror width - 1 - x have windows of the same
// width, and every column of the left half past r has the full 2r + 1: so only the left
// clipped columns need a division each.
ORLIVANE_INLINE void reciprocalCounts(std::int32_t r, std::int32_t width, std::int32_t rows, double* __restrict inv) {
    const std::int32_t half = (width + 1) / 2;
    const std::int32_t clipped = std::min(r + 1, half);
    for (std::int32_t x = 0; x < clipped; ++x) {
        const std::int32_t x1 = std::max(x - r, 0);
        const std::int32_t x2 = std::min(x + r, width - 1);
        const std::int32_t count = (x2 - x1 + 1) * rows;
        inv[x] = 1.0 / count;
    }
    if (clipped < half) {
        const double full = 1.0 / ((2 * r + 1) * rows);
        std::fill(inv + clipped, inv + half, full);
    }
    for (std::int32_t x = half; x < width; ++x) inv[x] = inv[width - 1 - x];
}

}  // namespace

namespace {

// Any order of the comparisons finds the same largest and smallest value: a NaN never wins
// a comparison, and no sum is -0.0 (each is +0.0 plus squares). So this loop may run in
// vectors.
// In vectors of four lanes, compared lane by lane, then the lanes against each other.
ORLIVANE_INLINE void widenRange(const double* __restrict v, std::size_t n, double& max, double& min) {
    typedef double Lanes __attribute__((vector_size(32)));
    Lanes hi = {max, max, max, max};
    Lanes lo = {min, min, min, min};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Lanes x;
        std::memcpy(&x, v + i, sizeof x);
        hi = hi < x ? x : hi;
        lo = lo > x ? x : lo;
    }
    for (; i < n; ++i) {
        max = max < v[i] ? v[i] : max;
        min = min > v[i] ? v[i] : min;
    }
    for (int j = 0; j < 4; ++j) {
        max = max < hi[j] ? hi[j] : max;
        min = min > lo[j] ? lo[j] : min;
    }
}

}  // namespace

namespace {

// Each kernel below is written once, always inlined into a variant per level: the AVX2
// variant handles four values a vector instead of two, with the same operations in the
// same order.
#if defined(__x86_64__)
#define ORLIVANE_AVX2_VARIANT 1
#define ORLIVANE_TARGET_AVX2 __attribute__((target("avx2")))
#endif

ORLIVANE_INLINE kernels::ValueRange threeScaleSumsBody(const double* const planes[3], const double* const tables[3],
                                                       std::int32_t width, std::int32_t height, std::int32_t firstRow,
                                                       std::int32_t endRow, double* map, double* scratch) {
    kernels::ValueRange range{kStartMax, kStartMin};
    const std::size_t w = static_cast<std::size_t>(width);
    double* const sums = scratch;
    // Per scale, 1 / count of each column's window for the row count last used. Rows with
    // the same count (every row whose window is not clipped at the top or bottom) reuse it:
    // the reciprocal is correctly rounded, so it is the same double either way.
    double* inv[kScales];
    std::int32_t invRows[kScales];
    for (int s = 0; s < kScales; ++s) {
        inv[s] = scratch + (1 + static_cast<std::size_t>(s)) * w;
        invRows[s] = -1;
    }
    // One sweep, row by row; within a row the scales are added in order 0, 1, 2, so every
    // value receives its three terms in the order of scale-by-scale passes.
    const std::int32_t m = std::min(width, height);
    for (std::int32_t y = firstRow; y < endRow; ++y) {
        const std::size_t rowStart = static_cast<std::size_t>(y) * w;
        for (std::size_t x = 0; x < w; ++x) sums[x] = 0.0;
        for (int s = 0; s < kScales; ++s) {
            const std::int32_t r = m >> s;
            const std::int32_t y1 = std::max(y - r, 0);
            const std::int32_t y2 = std::min(y + r, height - 1);
            const std::int32_t rows = y2 - y1 + 1;
            if (rows != invRows[s]) {
                reciprocalCounts(r, width, rows, inv[s]);
                invRows[s] = rows;
            }
            RowWindow win{};
            for (int c = 0; c < 3; ++c) {
                win.above[c] = y1 > 0 ? tables[c] + static_cast<std::size_t>(y1 - 1) * w : nullptr;
                win.bottom[c] = tables[c] + static_cast<std::size_t>(y2) * w;
                win.centre[c] = planes[c] + rowStart;
            }
            win.inv = inv[s];
            win.r = r;
            win.lastColumn = width - 1;
            addScaleRow(win, y1 == 0, width, sums);
        }
        widenRange(sums, w, range.max, range.min);
        double* out = map + rowStart;
        for (std::size_t x = 0; x < w; ++x) out[x] = sums[x];
    }
    return range;
}

ORLIVANE_INLINE kernels::ValueRange valueRangeBody(const double* map, std::size_t n) {
    kernels::ValueRange range{kStartMax, kStartMin};
    widenRange(map, n, range.max, range.min);
    return range;
}

ORLIVANE_INLINE void stretchBody(double* map, std::size_t n, kernels::ValueRange range) {
    const double min = range.min;
    const double span = range.max - min;
    if (span < 1) {
        for (std::size_t i = 0; i < n; ++i) map[i] = 0.0;
        return;
    }
    for (std::size_t i = 0; i < n; ++i) map[i] = ((map[i] - min) * kNormalisedTop) / span;
}

ORLIVANE_INLINE void mapToGrayBody(const double* __restrict map, std::size_t n, std::uint32_t* __restrict pixels) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t v = static_cast<std::uint32_t>(grayLevel(map[i]));
        pixels[i] = v + 256 * v + 65536 * v;
    }
}

kernels::ValueRange threeScaleSumsScalar(const double* const planes[3], const double* const tables[3],
                                         std::int32_t width, std::int32_t height, std::int32_t firstRow,
                                         std::int32_t endRow, double* map, double* scratch) {
    return threeScaleSumsBody(planes, tables, width, height, firstRow, endRow, map, scratch);
}
kernels::ValueRange valueRangeScalar(const double* map, std::size_t n) { return valueRangeBody(map, n); }
void stretchScalar(double* map, std::size_t n, kernels::ValueRange range) { stretchBody(map, n, range); }
void mapToGrayScalar(const double* map, std::size_t n, std::uint32_t* pixels) { mapToGrayBody(map, n, pixels); }

#ifdef ORLIVANE_AVX2_VARIANT
ORLIVANE_TARGET_AVX2 kernels::ValueRange threeScaleSumsAvx2(const double* const planes[3],
                                                            const double* const tables[3], std::int32_t width,
                                                            std::int32_t height, std::int32_t firstRow,
                                                            std::int32_t endRow, double* map, double* scratch) {
    return threeScaleSumsBody(planes, tables, width, height, firstRow, endRow, map, scratch);
}
ORLIVANE_TARGET_AVX2 kernels::ValueRange valueRangeAvx2(const double* map, std::size_t n) {
    return valueRangeBody(map, n);
}
ORLIVANE_TARGET_AVX2 void stretchAvx2(double* map, std::size_t n, kernels::ValueRange range) {
    stretchBody(map, n, range);
}
ORLIVANE_TARGET_AVX2 void mapToGrayAvx2(const double* map, std::size_t n, std::uint32_t* pixels) {
    mapToGrayBody(map, n, pixels);
}
#endif

bool useAvx2() {
#ifdef ORLIVANE_AVX2_VARIANT
    return cpuLevel() >= CpuLevel::Avx2;
#else
    return false;
#endif
}

}  // namespace

#ifdef ORLIVANE_AVX2_VARIANT
#define ORLIVANE_DISPATCH(name, ...) return useAvx2() ? name##Avx2(__VA_ARGS__) : name##Scalar(__VA_ARGS__)
#else
#define ORLIVANE_DISPATCH(name, ...) return name##Scalar(__VA_ARGS__)
#endif

kernels::ValueRange kernels::threeScaleSums(const double* const planes[3], const double* const tables[3],
                                            std::int32_t width, std::int32_t height, double* map,
                                            double* scratch) noexcept {
    ORLIVANE_DISPATCH(threeScaleSums, planes, tables, width, height, 0, height, map, scratch);
}

kernels::ValueRange kernels::threeScaleSumsRows(const double* const planes[3], const double* const tables[3],
                                                std::int32_t width, std::int32_t height, std::int32_t firstRow,
                                                std::int32_t endRow, double* map, double* scratch) noexcept {
    ORLIVANE_DISPATCH(threeScaleSums, planes, tables, width, height, firstRow, endRow, map, scratch);
}

kernels::ValueRange kernels::valueRange(const double* map, std::size_t n) noexcept {
    ORLIVANE_DISPATCH(valueRange, map, n);
}

void kernels::stretch(double* map, std::size_t n, ValueRange range) noexcept { ORLIVANE_DISPATCH(stretch, map, n, range); }

void kernels::normalise(double* map, std::size_t n) noexcept { stretch(map, n, valueRange(map, n)); }

void mapToGray(const double* map, std::size_t n, std::uint32_t* pixels) noexcept {
    ORLIVANE_DISPATCH(mapToGray, map, n, pixels);
}

#undef ORLIVANE_DISPATCH

namespace {

constexpr std::int64_t kMostPixels = 0x7FFFFFFF;  // every count is a signed 32-bit integer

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
    if (width < 0 || height < 0 || std::int64_t{width} * height > kMostPixels) return Status::UnsupportedSize;
    n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    return Status::Ok;
}

// Rows converted and summed into the tables in the same pass, a few at a time, so that the
// fresh plane rows are still in cache when the tables read them.
void convertAndBuild(kernels::LabConverter& converter, const PictureView& picture, double* const planes[3],
                     double* const tables[3]) noexcept {
    const std::int32_t width = picture.width;
    const std::int32_t height = picture.height;
    const std::size_t w = static_cast<std::size_t>(width);
    const double* const built[3] = {planes[0], planes[1], planes[2]};
    const std::int32_t rowsAtOnce = std::max<std::int32_t>(2, 2 * ((8192 / width + 1) / 2));
    for (std::int32_t y0 = 0; y0 < height; y0 += rowsAtOnce) {
        const std::int32_t y1 = std::min(height, y0 + rowsAtOnce);
        const std::size_t start = static_cast<std::size_t>(y0) * w;
        if (picture.stride == w) {
            const std::size_t count = static_cast<std::size_t>(y1 - y0) * w;
            converter.convert(picture.pixels + start, count, planes[0] + start, planes[1] + start, planes[2] + start);
        } else {
            for (std::int32_t y = y0; y < y1; ++y) {
                const std::size_t at = static_cast<std::size_t>(y) * w;
                converter.convert(picture.pixels + static_cast<std::size_t>(y) * picture.stride, w, planes[0] + at,
                                  planes[1] + at, planes[2] + at);
            }
        }
        kernels::buildTableRows(built, width, y0, y1, tables);
    }
}

}  // namespace

std::uint64_t saliencyWorkingBytes(std::int32_t width, std::int32_t height) {
    if (width < 0 || height < 0) return 0;
    const std::uint64_t n = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    return n * 48 + kernels::sumsScratchValues(width) * sizeof(double) +
           kernels::LabConverter::memoryBytes(static_cast<std::size_t>(n));
}

namespace {

// The same steps on several threads: rows converted and summed along in blocks, the tables'
// columns summed down in strips, the window sums and the stretch in blocks of rows. Every
// entry is formed by the same operations as on one thread.
Status computeOnThreads(const PictureView& picture, double* map, std::size_t n, const SaliencyOptions& options,
                        int threads) {
    const std::int32_t width = picture.width, height = picture.height;
    const std::size_t w = static_cast<std::size_t>(width);
    const bool normalise = options.normalise;
    const std::size_t scratchValues = kernels::sumsScratchValues(width);
    WorkBlock work(n, 5, scratchValues * static_cast<std::size_t>(threads), options.workspace);
    double* const scratch = work.extra();
    std::vector<std::unique_ptr<kernels::LabConverter>> converters;
    for (int t = 0; t < threads; ++t) converters.push_back(std::make_unique<kernels::LabConverter>(n / threads + 1));
    double* const planes[3] = {map, work.array(0), work.array(1)};
    double* const tables[3] = {work.array(2), work.array(3), work.array(4)};
    // Blocks of about 64 Ki pixels, rows whole.
    const std::int32_t rowsPerTask = std::max<std::int32_t>(1, static_cast<std::int32_t>((std::size_t{1} << 16) / w));
    const int rowTasks = static_cast<int>((height + rowsPerTask - 1) / rowsPerTask);
    // Blocks are taken in order. Each is converted and summed along its rows at once; then,
    // once the block above has finished its tables, its rows are summed down in order from
    // the row above, while still in cache. Only that last step waits on the block before.
    std::atomic<int> finished{0};
    parallel::forEachTask(threads, rowTasks, [&](int task, int worker) {
        const std::int32_t y0 = task * rowsPerTask, y1 = std::min(height, y0 + rowsPerTask);
        const double* const rows[3] = {planes[0], planes[1], planes[2]};
        // Two rows at a time, summed while the fresh plane rows are still in cache.
        for (std::int32_t y = y0; y < y1; y += 2) {
            const std::int32_t end = std::min(y1, y + 2);
            for (std::int32_t r = y; r < end; ++r) {
                const std::size_t at = static_cast<std::size_t>(r) * w;
                converters[static_cast<std::size_t>(worker)]->convert(
                    picture.pixels + static_cast<std::size_t>(r) * picture.stride, w, planes[0] + at, planes[1] + at,
                    planes[2] + at);
            }
            kernels::rowSums(rows, width, y, end, tables);
        }
        while (finished.load(std::memory_order_acquire) != task) std::this_thread::yield();
        for (int c = 0; c < 3; ++c) kernels::columnRows(width, std::max(y0, 1), y1, tables[c]);
        finished.store(task + 1, std::memory_order_release);
    });
    converters.clear();
    const double* const readPlanes[3] = {planes[0], planes[1], planes[2]};
    const double* const readTables[3] = {tables[0], tables[1], tables[2]};
    std::vector<kernels::ValueRange> ranges(static_cast<std::size_t>(rowTasks), kernels::ValueRange{kStartMax, kStartMin});
    parallel::forEachTask(threads, rowTasks, [&](int task, int worker) {
        const std::int32_t y0 = task * rowsPerTask, y1 = std::min(height, y0 + rowsPerTask);
        ranges[static_cast<std::size_t>(task)] = kernels::threeScaleSumsRows(
            readPlanes, readTables, width, height, y0, y1, map, scratch + scratchValues * static_cast<std::size_t>(worker));
    });
    // The largest and smallest value do not depend on the order they are looked for in.
    kernels::ValueRange range{kStartMax, kStartMin};
    for (const kernels::ValueRange& r : ranges) range = kernels::widerRange(range, r);
    if (normalise) {
        parallel::forEachTask(threads, rowTasks, [&](int task, int) {
            const std::size_t start = static_cast<std::size_t>(task) * static_cast<std::size_t>(rowsPerTask) * w;
            kernels::stretch(map + start, std::min(n - start, static_cast<std::size_t>(rowsPerTask) * w), range);
        });
    }
    return Status::Ok;
}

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
    // Threads pay from about a few hundred thousand pixels on; smaller pictures take one.
    const int threads = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(options.threads),
                                                               std::max<std::size_t>(1, n >> 17)));
    kernels::ValueRange range{};
    try {
        if (threads > 1) return computeOnThreads(picture, map, n, options, threads);
        // The map holds the L* plane until each of its rows is overwritten by the sums,
        // which saves the map's 8 bytes a pixel of fresh memory.
        WorkBlock work(n, 5, kernels::sumsScratchValues(picture.width), options.workspace);
        kernels::LabConverter converter(n);
        double* const planes[3] = {map, work.array(0), work.array(1)};
        double* const tables[3] = {work.array(2), work.array(3), work.array(4)};
        convertAndBuild(converter, picture, planes, tables);
        const double* const readPlanes[3] = {planes[0], planes[1], planes[2]};
        const double* const readTables[3] = {tables[0], tables[1], tables[2]};
        range = kernels::threeScaleSums(readPlanes, readTables, picture.width, picture.height, map, work.extra());
    } catch (const std::bad_alloc&) {
        return Status::OutOfMemory;
    }
    if (options.normalise) kernels::stretch(map, n, range);
    return Status::Ok;
}

struct SaliencyWorkspace::Memory {
    std::unique_ptr<memory::Buffer<double>> block;
    std::size_t capacity = 0;
};

SaliencyWorkspace::SaliencyWorkspace() : memory_(std::make_unique<Memory>()) {}
SaliencyWorkspace::~SaliencyWorkspace() = default;
SaliencyWorkspace::SaliencyWorkspace(SaliencyWorkspace&&) noexcept = default;
SaliencyWorkspace& SaliencyWorkspace::operator=(SaliencyWorkspace&&) noexcept = default;

std::size_t SaliencyWorkspace::capacity() const { return memory_ ? memory_->capacity : 0; }

double* SaliencyWorkspace::reserve(std::size_t count) {
    if (!memory_) memory_ = std::make_unique<Memory>();
    if (memory_->capacity < count) {
        memory_->block.reset();  // the old block goes first: never both at once
        memory_->capacity = 0;
        memory_->block = std::make_unique<memory::Buffer<double>>(count);
        memory_->capacity = count;
    }
    return memory_->block->data();
}

Status computeSaliencyMap(const PictureView& picture, std::vector<double>& map, bool normalise) noexcept {
    return computeSaliencyMap(picture, map, SaliencyOptions{normalise, 1});
}

Status computeSaliencyMap(const PictureView& picture, std::vector<double>& map, const SaliencyOptions& options) noexcept {
    map.clear();
    std::size_t n = 0;
    Status status = checkSize(picture.width, picture.height, n);
    if (status != Status::Ok) return status;
    try {
        if (map.capacity() < n) {
            std::vector<double> fresh;
            memory::reserveWithHugePages(fresh, n);
            map.swap(fresh);
        }
        map.resize(n);
    } catch (const std::bad_alloc&) {
        return Status::OutOfMemory;
    }
    status = computeSaliencyMap(picture, map.data(), n, options);
    if (status != Status::Ok) map.clear();
    return status;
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
    kernels::ValueRange range{};
    try {
        WorkBlock work(n, 3, kernels::sumsScratchValues(width), nullptr);
        double* const tables[3] = {work.array(0), work.array(1), work.array(2)};
        const double* const readTables[3] = {tables[0], tables[1], tables[2]};
        kernels::buildTables(planes, width, height, tables);
        range = kernels::threeScaleSums(planes, readTables, width, height, map, work.extra());
    } catch (const std::bad_alloc&) {
        return Status::OutOfMemory;
    }
    if (normalise) kernels::stretch(map, n, range);
    return Status::Ok;
}

void SaliencyDetector::computeSaliency(const PixelBuffer& pixels, const std::int32_t& width,
                                       const std::int32_t& height, SaliencyMap& map, const bool& normalise) {
    const Status status = computeSaliencyMap(viewOf(pixels, width, height), map, normalise);
    if (status == Status::OutOfMemory) throw std::bad_alloc();
}

void SaliencyDetector::computeSaliencyFromLab(const ChannelPlane& L, const ChannelPlane& a, const ChannelPlane& b,
                                              const std::int32_t& width, const std::int32_t& height,
                                              SaliencyMap& map, const bool& normalise) {
    map.clear();
    std::size_t n = 0;
    if (checkSize(width, height, n) != Status::Ok) return;
    if (L.size() < n || a.size() < n || b.size() < n) return;
    map.resize(n);
    const Status status = orlivane::computeSaliencyFromLab(L.data(), a.data(), b.data(), n, width, height, map.data(), n,
                                                 normalise);
    if (status == Status::OutOfMemory) throw std::bad_alloc();
    if (status != Status::Ok) map.clear();
}

}  // namespace orlivane
