#ifndef ORLIVANE_ROLLING_THREADS_H
#define ORLIVANE_ROLLING_THREADS_H

// The rolling sums on several threads, without whole tables. Internal.

#include <cstddef>
#include <cstdint>

#include "saliency_kernels.h"

namespace orlivane::kernels {

// Doubles of working memory rollingOnThreads needs on `threads` threads.
std::size_t threadedRollingValues(std::int32_t width, std::int32_t height, int threads);

// The sums of rollingSumsFromPalette or rollingSumsFromPlanes, the same doubles, into `map`
// (no plane of `source` may be the map), on up to `threads` threads, with `memory` of
// threadedRollingValues doubles; returns their range. The rows are cut into bands, one a
// thread, each rolled down as on one thread from cursors that stand where one thread's would
// at its first row: one cursor walks down the picture first and leaves a copy at each of
// them. A source of pixels converted again takes `converters`, one a thread, and sets no
// converter or slots of its own. May throw std::bad_alloc before it starts.
ValueRange rollingOnThreads(const RowSource& source, double* map, int threads, const KernelTable& kernels,
                            double* memory, LabConverter* const* converters = nullptr);

}  // namespace orlivane::kernels

#endif
