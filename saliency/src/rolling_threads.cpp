#include "rolling_threads.h"

#include <algorithm>
#include <vector>

#include "kernel_table.h"
#include "parallel.h"

namespace orlivane::kernels {

namespace {

// Each scale's leading and trailing cursor, in the order the bands' memory holds them.
constexpr int kCursors = 2 * kScales;

int bandsFor(std::int32_t height, int threads) { return std::max(1, std::min(threads, height)); }

}  // namespace

std::size_t threadedRollingValues(std::int32_t width, std::int32_t height, int threads) {
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t bands = static_cast<std::size_t>(bandsFor(height, threads));
    return bands * rollingCursorValues(width) + static_cast<std::size_t>(threads) * rollingRowValues(width) + 3 * w;
}

ValueRange rollingOnThreads(const RowSource& source, double* map, int threads, const KernelTable& kernels,
                            double* memory) {
    const std::int32_t width = source.width, height = source.height;
    const std::size_t w = static_cast<std::size_t>(width);
    const std::int32_t m = std::min(width, height);
    const int bands = bandsFor(height, threads);
    double* const cursors = memory;
    double* const rows = cursors + static_cast<std::size_t>(bands) * rollingCursorValues(width);
    double* const walker = rows + static_cast<std::size_t>(threads) * rollingRowValues(width);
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
    kernels.rollingWalk(source, stopRows.data(), static_cast<int>(stopRows.size()), stopInto.data(), walker);
    parallel::forEachTask(threads, bands, [&](int band, int worker) {
        const RollingMemory own{cursors + static_cast<std::size_t>(band) * rollingCursorValues(width),
                                rows + static_cast<std::size_t>(worker) * rollingRowValues(width), nullptr};
        ranges[static_cast<std::size_t>(band)] =
            kernels.rollingBand(source, firstRow(band), firstRow(band + 1),
                                startRows.data() + static_cast<std::size_t>(band) * kCursors, own, map);
    });
    ValueRange range = kNoValues;
    for (const ValueRange& r : ranges) range = widerRange(range, r);
    return range;
}

}  // namespace orlivane::kernels
