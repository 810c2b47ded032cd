#include "rolling_threads.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "kernel_table.h"
#include "parallel.h"

namespace orlivane::kernels {

namespace {

// Each scale's leading and trailing cursor, in the order the bands' memory holds them.
constexpr int kCursors = 2 * kScales;

int bandsFor(std::int32_t height, int threads) { return std::max(1, std::min(threads, height)); }

// Column strips of the walk to the bands' starts: narrow ones cost more in rows read again
// to find where each begins than their threads save.
constexpr std::int32_t kStripColumns = 128;

int stripsFor(std::int32_t width, int threads) { return std::max(1, std::min(threads, width / kStripColumns)); }

// Strip k's first column, a multiple of 8: strips then share no cache line of a cursor row.
std::size_t stripStart(std::int32_t width, int strips, int k) {
    if (k == strips) return static_cast<std::size_t>(width);
    return static_cast<std::size_t>(static_cast<std::int64_t>(width) * k / strips) & ~std::size_t{7};
}

// The source as thread `worker` reads it.
using WorkerSource = std::function<RowSource(int worker)>;

// One cursor walked down to each of rows (ascending), a copy left in into[i] there, on up to
// `threads` threads: each row's running sums at the strips' ends first, rows shared out,
// then each strip walked down on its own from them.
void walk(const RowSource& source, const std::vector<std::int32_t>& rows, const std::vector<double*>& into, int threads,
          const KernelTable& kernels, double* cursor, double* rowEnds, const WorkerSource& on) {
    if (rows.empty()) return;
    const int strips = stripsFor(source.width, threads);
    const std::int32_t last = rows.back() + 1;
    std::vector<std::size_t> ends;
    for (int k = 1; k < strips; ++k) ends.push_back(stripStart(source.width, strips, k));
    const int count = strips - 1;
    if (count > 0) {
        const std::int32_t rowsPerTask = std::max<std::int32_t>(
            1, static_cast<std::int32_t>((std::size_t{1} << 16) / static_cast<std::size_t>(source.width)));
        const int tasks = static_cast<int>((last + rowsPerTask - 1) / rowsPerTask);
        parallel::forEachTask(threads, tasks, [&](int task, int worker) {
            const std::int32_t y0 = task * rowsPerTask;
            kernels.rollingRowEnds(on(worker), y0, std::min(last, y0 + rowsPerTask), ends.data(), count,
                                   rowEnds + static_cast<std::size_t>(y0) * static_cast<std::size_t>(count) * 4);
        });
    }
    parallel::forEachTask(strips, strips, [&](int k, int worker) {
        const std::size_t x0 = stripStart(source.width, strips, k), x1 = stripStart(source.width, strips, k + 1);
        kernels.rollingWalkStrip(on(worker), x0, x1, rows.data(), static_cast<int>(rows.size()), into.data(),
                                 k == 0 ? nullptr : rowEnds + static_cast<std::size_t>(k - 1) * 4,
                                 static_cast<std::size_t>(count) * 4, cursor + 3 * x0);
    });
}

}  // namespace

std::size_t threadedRollingValues(std::int32_t width, std::int32_t height, int threads) {
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t bands = static_cast<std::size_t>(bandsFor(height, threads));
    const std::size_t ends = static_cast<std::size_t>(stripsFor(width, threads) - 1);
    return bands * rollingCursorValues(width) +
           static_cast<std::size_t>(threads) * (rollingRowValues(width) + rollingPixelSlotValues(width)) + 3 * w +
           static_cast<std::size_t>(height) * ends * 4;
}

ValueRange rollingOnThreads(const RowSource& source, double* map, int threads, const KernelTable& kernels,
                            double* memory, LabConverter* const* converters) {
    const std::int32_t width = source.width, height = source.height;
    const std::size_t w = static_cast<std::size_t>(width);
    const std::int32_t m = std::min(width, height);
    const int bands = bandsFor(height, threads);
    double* const cursors = memory;
    double* const rows = cursors + static_cast<std::size_t>(bands) * rollingCursorValues(width);
    double* const walker = rows + static_cast<std::size_t>(threads) * rollingRowValues(width);
    double* const slots = walker + 3 * w;
    double* const rowEnds = slots + static_cast<std::size_t>(threads) * rollingPixelSlotValues(width);
    // Pixels converted again: each thread its own converter and rows to convert into.
    const WorkerSource on = [&](int worker) {
        RowSource own = source;
        if (converters != nullptr) {
            own.converter = converters[worker];
            own.slots = slots + static_cast<std::size_t>(worker) * rollingPixelSlotValues(width);
        }
        return own;
    };
    auto firstRow = [&](int band) {
        return static_cast<std::int32_t>(static_cast<std::int64_t>(height) * band / bands);
    };
    // Where each band's cursors stand when one thread reaches its first row.
    std::vector<std::int32_t> startRows(static_cast<std::size_t>(bands) * kCursors);
    struct Stop {
        std::int32_t row;
        double* into;
    };
    std::vector<Stop> stops;
    std::vector<ValueRange> ranges(static_cast<std::size_t>(bands), kNoValues);
    for (int band = 0; band < bands; ++band) {
        const std::int32_t y = firstRow(band);
        double* const own = cursors + static_cast<std::size_t>(band) * rollingCursorValues(width);
        for (int s = 0; s < kScales; ++s) {
            const std::int32_t r = m >> s;
            const std::int32_t at[2] = {std::min(y + r, height - 1), std::max(y - r - 1, -1)};
            for (int trailing = 0; trailing < 2; ++trailing) {
                const int i = 2 * s + trailing;
                double* const into = own + static_cast<std::size_t>(i) * 3 * w;
                startRows[static_cast<std::size_t>(band * kCursors + i)] = at[trailing];
                if (at[trailing] >= 0) stops.push_back({at[trailing], into});
                else std::fill(into, into + 3 * w, 0.0);
            }
        }
    }
    // One cursor walks down once and leaves a copy at every band's start: each entry formed as
    // on one thread, in the same order.
    std::stable_sort(stops.begin(), stops.end(), [](const Stop& a, const Stop& b) { return a.row < b.row; });
    std::vector<std::int32_t> stopRows;
    std::vector<double*> stopInto;
    for (const Stop& stop : stops) {
        stopRows.push_back(stop.row);
        stopInto.push_back(stop.into);
    }
    walk(source, stopRows, stopInto, threads, kernels, walker, rowEnds, on);
    parallel::forEachTask(threads, bands, [&](int band, int worker) {
        const RollingMemory own{cursors + static_cast<std::size_t>(band) * rollingCursorValues(width),
                                rows + static_cast<std::size_t>(worker) * rollingRowValues(width), nullptr};
        ranges[static_cast<std::size_t>(band)] =
            kernels.rollingBand(on(worker), firstRow(band), firstRow(band + 1),
                                startRows.data() + static_cast<std::size_t>(band) * kCursors, own, map);
    });
    ValueRange range = kNoValues;
    for (const ValueRange& r : ranges) range = widerRange(range, r);
    return range;
}

}  // namespace orlivane::kernels
