// SaliencyDetector and SummedAreaTable: the documented interface of orlivane/saliency_detector.h,
// a thin layer over the functions of orlivane/saliency.h and the kernels. Nothing else in
// the library calls it; it turns their statuses into empty results and std::bad_alloc.

#include <cstdlib>
#include <limits>
#include <new>

#include "huge_pages.h"
#include "orlivane/saliency.h"
#include "orlivane/saliency_detector.h"
#include "orlivane/size_rule.h"
#include "row_kernels.h"
#include "saliency_kernels.h"

namespace orlivane {

namespace {

bool fits(std::int32_t width, std::int32_t height) { return withinSizeRule(width, height); }

}  // namespace

// The entries come from memory::allocateBuffer in reset, not from new[], so the deleter hands them
// to std::free.
void SummedAreaTable::Free::operator()(double* p) const { std::free(p); }

void SummedAreaTable::reset(std::int32_t width, std::int32_t height) {
    // Emptied before anything can return or throw: negative sides or a failed allocation leave a 0
    // x 0 table, and the old block is gone before the new one is requested.
    values_.reset();
    width_ = 0;
    height_ = 0;
    if (width < 0 || height < 0) return;  // no such table: the empty one
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // n counts doubles, and the byte count below must not wrap: with 8-byte doubles and a 64-bit
    // size_t the largest n let through is 2^61 - 1.
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(double)) throw std::bad_alloc();
    // Every entry is written by the build, so the block is left uninitialised.
    if (n > 0) values_.reset(static_cast<double*>(memory::allocateBuffer(n * sizeof(double))));
    // Set only once the block exists, so the sides never describe entries that could not be
    // allocated. A 0 x 5 table keeps its sides and holds no block.
    width_ = width;
    height_ = height;
}

void SaliencyDetector::convertToLab(const PixelBuffer& pixels, ChannelPlane& L, ChannelPlane& a, ChannelPlane& b) {
    const std::size_t n = pixels.size();
    L.resize(n);
    a.resize(n);
    b.resize(n);
    kernels::convertToLab(pixels.data(), n, L.data(), a.data(), b.data());
}

void SaliencyDetector::buildSummedAreaTable(const ChannelPlane& plane, const std::int32_t& width,
                                            const std::int32_t& height, SummedAreaTable& table) {
    // The size rule comes first, so the product is formed only for accepted sides. A longer plane
    // is fine, a shorter one is not: 11 values for 4 x 3 empty the table, whatever it held before.
    if (!fits(width, height) || plane.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
        table.reset(0, 0);
        return;
    }
    table.reset(width, height);
    if (width > 0 && height > 0) kernels::buildTable(plane.data(), width, height, table.row(0));
}

double SaliencyDetector::windowSum(const SummedAreaTable& table, const std::int32_t& x1, const std::int32_t& y1,
                                   const std::int32_t& x2, const std::int32_t& y2) {
    // The window sums of the computation, one window at a time.
    const bool left = x1 - 1 < 0;
    // Both corners belong to the window, so the row to subtract is y1 - 1. For y1 = 2, y2 = 5 rows
    // 1 and 5 are read; for y1 = 0 there is no such row and above stays null. The caller keeps y2
    // inside the table.
    const bool top = y1 - 1 < 0;
    const double* above = top ? nullptr : table.row(y1 - 1);
    const double* bottom = table.row(y2);
    using kernels::clippedSum;
    // The border case is picked here as template arguments, first for the left edge, third for the
    // top, so each instance is compiled for its own case.
    if (left && top) return clippedSum<true, false, true>(above, bottom, x1, x2, 0.0, 0.0);
    if (left) return clippedSum<true, false, false>(above, bottom, x1, x2, 0.0, 0.0);
    if (top) return clippedSum<false, false, true>(above, bottom, x1, x2, 0.0, 0.0);
    return clippedSum<false, false, false>(above, bottom, x1, x2, 0.0, 0.0);
}

void SaliencyDetector::computeSaliency(const PixelBuffer& pixels, const std::int32_t& width, const std::int32_t& height,
                                       SaliencyMap& map, const bool& normalise) {
    const Status status = computeSaliencyMap(viewOf(pixels, width, height), map, normalise);
    // Only exhausted memory becomes an exception; any other status is dropped here.
    if (status == Status::OutOfMemory) throw std::bad_alloc();
}

void SaliencyDetector::computeSaliencyFromLab(const ChannelPlane& L, const ChannelPlane& a, const ChannelPlane& b,
                                              const std::int32_t& width, const std::int32_t& height, SaliencyMap& map,
                                              const bool& normalise) {
    // Cleared first, so each early return below leaves an empty map.
    map.clear();
    if (!fits(width, height)) return;
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (L.size() < n || a.size() < n || b.size() < n) return;
    map.resize(n);
    // Qualified because the member of the same name would hide the free function.
    const Status status =
        orlivane::computeSaliencyFromLab(L.data(), a.data(), b.data(), n, width, height, map.data(), n, normalise);
    if (status == Status::OutOfMemory) throw std::bad_alloc();
    if (status != Status::Ok) map.clear();
}

}  // namespace orlivane
