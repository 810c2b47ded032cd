// The window sums of whole tables, the range, the stretch and the gray levels: each written
// once, always inlined into a variant per level. The AVX2 variant handles four values a
// vector instead of two, with the same operations in the same order.
#include <algorithm>
#include <cstdint>

#include "kernel_table.h"
#include "parallel.h"
#include "orlivane/saliency.h"
#include "row_kernels.h"
#include "saliency_kernels.h"

namespace orlivane {

namespace {

using kernels::kScales;
constexpr double kNormalisedTop = 255.0;

using kernels::KernelTable;
using kernels::RowWindow;
using kernels::widenRange;

// Planes, tables and map are addressed by whole-picture row numbers even when only
// firstRow..endRow-1 are computed. The tables must already be filled wherever a window reaches,
// which can be outside those rows. The returned range covers the computed rows only.
ORLIVANE_INLINE kernels::ValueRange threeScaleSumsBody(const double* const planes[3], const double* const tables[3],
                                                       std::int32_t width, std::int32_t height, std::int32_t firstRow,
                                                       std::int32_t endRow, double* map, double* scratch) {
    kernels::ValueRange range = kernels::kNoValues;
    const std::size_t w = static_cast<std::size_t>(width);
    // The scratch splits into four runs of width doubles: the row's sums first, then one run of
    // inv values for each scale. For a width of 100 the sums start at 0 and the inv runs at 100,
    // 200 and 300, which uses up sumsScratchValues(100) = 400.
    double* const sums = scratch;
    kernels::WindowCounts counts;
    for (int s = 0; s < kScales; ++s) counts.inv[s] = scratch + (1 + static_cast<std::size_t>(s)) * w;
    for (std::int32_t y = firstRow; y < endRow; ++y) {
        const std::size_t rowStart = static_cast<std::size_t>(y) * w;
        const double* const centre[3] = {planes[0] + rowStart, planes[1] + rowStart, planes[2] + rowStart};
        kernels::threeScalesRow(
            y, width, height, centre, counts,
            [&](int, std::int32_t y1, std::int32_t y2, RowWindow& win) {
                for (int c = 0; c < 3; ++c) {
                    // A table row y holds the sums of rows 0..y, so a window over rows y1..y2 is
                    // bottom row y2 less row y1 - 1. For rows 3..7 these are table rows 7 and 2. A
                    // window starting at row 0 has nothing to subtract, and null marks that
                    // instead of an address before the table.
                    win.above[c] = y1 > 0 ? tables[c] + static_cast<std::size_t>(y1 - 1) * w : nullptr;
                    win.bottom[c] = tables[c] + static_cast<std::size_t>(y2) * w;
                }
            },
            sums);
        widenRange(sums, w, range.max, range.min);
        // The row reaches the map only now, after its sums are complete: when map is planes[0],
        // centre[0] points at these same doubles, and writing sooner would overwrite L* values
        // still to be read.
        double* out = map + rowStart;
        for (std::size_t x = 0; x < w; ++x) out[x] = sums[x];
    }
    return range;
}

ORLIVANE_INLINE kernels::ValueRange valueRangeBody(const double* map, std::size_t n) {
    // Starting here keeps max from falling below 0.0 and min from rising above 2^30. With n = 0
    // the range comes back as kNoValues, whose span is negative.
    kernels::ValueRange range = kernels::kNoValues;
    widenRange(map, n, range.max, range.min);
    return range;
}

ORLIVANE_INLINE void stretchBody(double* map, std::size_t n, kernels::ValueRange range) {
    const double min = range.min;
    const double span = range.max - min;
    // This also catches equal values, which would divide by zero below, and the negative span of
    // kNoValues.
    if (span < 1) {
        for (std::size_t i = 0; i < n; ++i) map[i] = 0.0;
        return;
    }
    // The product is taken before the quotient; a factor 255 / span worked out beforehand would
    // round differently. With a range of 100..300, the value 150 becomes 50 * 255 / 200 = 63.75.
    for (std::size_t i = 0; i < n; ++i) map[i] = ((map[i] - min) * kNormalisedTop) / span;
}

// The restrict qualifiers promise that map and pixels do not overlap.
ORLIVANE_INLINE void mapToGrayBody(const double* __restrict map, std::size_t n, std::uint32_t* __restrict pixels) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t v = static_cast<std::uint32_t>(grayLevel(map[i]));
        // The same level goes into each of the three low bytes: 128 gives 0x808080.
        pixels[i] = v + 256 * v + 65536 * v;
    }
}

}  // namespace

namespace kernels::variants {

ValueRange threeScaleSumsScalar(const double* const planes[3], const double* const tables[3], std::int32_t width,
                                std::int32_t height, std::int32_t firstRow, std::int32_t endRow, double* map,
                                double* scratch) noexcept {
    return threeScaleSumsBody(planes, tables, width, height, firstRow, endRow, map, scratch);
}
ValueRange valueRangeScalar(const double* map, std::size_t n) noexcept { return valueRangeBody(map, n); }
void stretchScalar(double* map, std::size_t n, ValueRange range) noexcept { stretchBody(map, n, range); }
void mapToGrayScalar(const double* map, std::size_t n, std::uint32_t* pixels) noexcept {
    mapToGrayBody(map, n, pixels);
}

#ifdef ORLIVANE_X86_VARIANTS
// Code built for this target may hold AVX2 instructions throughout, so it may run only on a
// processor that has them.
__attribute__((target("avx2"))) ValueRange threeScaleSumsAvx2(const double* const planes[3],
                                                              const double* const tables[3], std::int32_t width,
                                                              std::int32_t height, std::int32_t firstRow,
                                                              std::int32_t endRow, double* map,
                                                              double* scratch) noexcept {
    return threeScaleSumsBody(planes, tables, width, height, firstRow, endRow, map, scratch);
}
__attribute__((target("avx2"))) ValueRange valueRangeAvx2(const double* map, std::size_t n) noexcept {
    return valueRangeBody(map, n);
}
__attribute__((target("avx2"))) void stretchAvx2(double* map, std::size_t n, ValueRange range) noexcept {
    stretchBody(map, n, range);
}
__attribute__((target("avx2"))) void mapToGrayAvx2(const double* map, std::size_t n, std::uint32_t* pixels) noexcept {
    mapToGrayBody(map, n, pixels);
}
#endif

}  // namespace kernels::variants

kernels::ValueRange kernels::threeScaleSums(const double* const planes[3], const double* const tables[3],
                                            std::int32_t width, std::int32_t height, double* map,
                                            double* scratch) noexcept {
    return currentKernels().threeScaleSums(planes, tables, width, height, 0, height, map, scratch);
}

// Callers that share out the rows must combine the returned ranges with widerRange before
// stretching, since each stretch needs the range of the whole map.
kernels::ValueRange kernels::threeScaleSumsRows(const double* const planes[3], const double* const tables[3],
                                                std::int32_t width, std::int32_t height, std::int32_t firstRow,
                                                std::int32_t endRow, double* map, double* scratch) noexcept {
    return currentKernels().threeScaleSums(planes, tables, width, height, firstRow, endRow, map, scratch);
}

kernels::ValueRange kernels::valueRange(const double* map, std::size_t n) noexcept {
    return currentKernels().valueRange(map, n);
}

void kernels::stretch(double* map, std::size_t n, ValueRange range) noexcept {
    currentKernels().stretch(map, n, range);
}

void kernels::normalise(double* map, std::size_t n) noexcept {
    const KernelTable& k = currentKernels();
    // The range is an argument, so the search has read the whole map before stretch changes its
    // first value.
    k.stretch(map, n, k.valueRange(map, n));
}

void mapToGray(const double* map, std::size_t n, std::uint32_t* pixels) noexcept {
    kernels::currentKernels().mapToGray(map, n, pixels);
}

void mapToGray(const double* map, std::size_t n, std::uint32_t* pixels, int threads) noexcept {
    const kernels::KernelTable& k = kernels::currentKernels();
    // Blocks of 64 Ki values, and no more threads than a few blocks each pay for.
    constexpr std::size_t kBlock = std::size_t{1} << 16;
    // Rounded up, so a short last block gets a task of its own. For n = 200000 there are 4 tasks,
    // the last of 3392 values, and at most 4 / 4 + 1 = 2 threads.
    const int tasks = static_cast<int>((n + kBlock - 1) / kBlock);
    parallel::forEachTask(std::min(threads, tasks / 4 + 1), tasks, [&](int task, int) {
        const std::size_t start = static_cast<std::size_t>(task) * kBlock;
        k.mapToGray(map + start, std::min(kBlock, n - start), pixels + start);
    });
}

}  // namespace orlivane
