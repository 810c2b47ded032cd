#include <cstdlib>

#include "huge_pages.h"
#include "orlivane/saliency_detector.h"
#include "saliency_kernels.h"

namespace orlivane {

void SummedAreaTable::Free::operator()(double* p) const { std::free(p); }

void SummedAreaTable::reset(std::int32_t width, std::int32_t height) {
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    values_.reset();
    width_ = 0;
    height_ = 0;
    // Every entry is written by the build, so the block is left uninitialised.
    if (n > 0) values_.reset(static_cast<double*>(memory::allocateBuffer(n * sizeof(double))));
    width_ = width;
    height_ = height;
}

void kernels::buildTable(const double* plane, std::int32_t width, std::int32_t height, double* table) {
    const std::size_t w = static_cast<std::size_t>(width);
    for (std::int32_t y = 0; y < height; ++y) {
        double* out = table + static_cast<std::size_t>(y) * w;
        // Running row sum plus the finished entry above: not the four-term recurrence,
        // whose entries differ in their last bits.
        double s = 0.0;
        if (y == 0) {
            for (std::size_t x = 0; x < w; ++x) {
                s = s + *plane++;
                out[x] = s;
            }
        } else {
            const double* above = out - w;
            for (std::size_t x = 0; x < w; ++x) {
                s = s + *plane++;
                out[x] = s + above[x];
            }
        }
    }
}

void kernels::buildTables(const double* const planes[3], std::int32_t width, std::int32_t height,
                          double* const tables[3]) {
    const std::size_t w = static_cast<std::size_t>(width);
    const double* p0 = planes[0];
    const double* p1 = planes[1];
    const double* p2 = planes[2];
    for (std::int32_t y = 0; y < height; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * w;
        double* o0 = tables[0] + row;
        double* o1 = tables[1] + row;
        double* o2 = tables[2] + row;
        double s0 = 0.0, s1 = 0.0, s2 = 0.0;
        if (y == 0) {
            for (std::size_t x = 0; x < w; ++x) {
                s0 = s0 + p0[x];
                s1 = s1 + p1[x];
                s2 = s2 + p2[x];
                o0[x] = s0;
                o1[x] = s1;
                o2[x] = s2;
            }
        } else {
            const double* above0 = o0 - w;
            const double* above1 = o1 - w;
            const double* above2 = o2 - w;
            for (std::size_t x = 0; x < w; ++x) {
                s0 = s0 + p0[x];
                s1 = s1 + p1[x];
                s2 = s2 + p2[x];
                o0[x] = s0 + above0[x];
                o1[x] = s1 + above1[x];
                o2[x] = s2 + above2[x];
            }
        }
        p0 += w;
        p1 += w;
        p2 += w;
    }
}

void SaliencyDetector::buildSummedAreaTable(const ChannelPlane& plane, const std::int32_t& width,
                                            const std::int32_t& height, SummedAreaTable& table) {
    table.reset(width, height);
    if (width > 0 && height > 0) kernels::buildTable(plane.data(), width, height, table.row(0));
}

double SaliencyDetector::windowSum(const SummedAreaTable& table, const std::int32_t& x1,
                                   const std::int32_t& y1, const std::int32_t& x2,
                                   const std::int32_t& y2) {
    const bool left = x1 - 1 < 0;
    const bool top = y1 - 1 < 0;
    if (left && top) return table.at(y2, x2);
    if (left) return table.at(y2, x2) - table.at(y1 - 1, x2);
    if (top) return table.at(y2, x2) - table.at(y2, x1 - 1);
    return ((table.at(y1 - 1, x1 - 1) + table.at(y2, x2)) - table.at(y1 - 1, x2)) -
           table.at(y2, x1 - 1);
}

}  // namespace orlivane
