#include <cstdlib>
#include <limits>
#include <new>

#include "huge_pages.h"
#include "orlivane/saliency_detector.h"
#include "saliency_kernels.h"

namespace orlivane {

void SummedAreaTable::Free::operator()(double* p) const { std::free(p); }

void SummedAreaTable::reset(std::int32_t width, std::int32_t height) {
    values_.reset();
    width_ = 0;
    height_ = 0;
    if (width < 0 || height < 0) return;  // no such table: the empty one
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(double)) throw std::bad_alloc();
    // Every entry is written by the build, so the block is left uninitialised.
    if (n > 0) values_.reset(static_cast<double*>(memory::allocateBuffer(n * sizeof(double))));
    width_ = width;
    height_ = height;
}

void kernels::buildTable(const double* plane, std::int32_t width, std::int32_t height, double* table) noexcept {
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
                          double* const tables[3]) noexcept {
    buildTableRows(planes, width, 0, height, tables);
}

namespace {

// Row y of three tables: running row sums plus the finished row above, if any.
template <bool First>
void tableRow(const double* const p[3], const double* const above[3], double* const out[3], std::size_t w) {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0;
    for (std::size_t x = 0; x < w; ++x) {
        s0 = s0 + p[0][x];
        s1 = s1 + p[1][x];
        s2 = s2 + p[2][x];
        out[0][x] = First ? s0 : s0 + above[0][x];
        out[1][x] = First ? s1 : s1 + above[1][x];
        out[2][x] = First ? s2 : s2 + above[2][x];
    }
}

// Rows y and y + 1 of three tables together: six independent running sums instead of three,
// and each entry of row y goes into the entry below it while still in a register.
void tableRowPair(const double* const p[3], const double* const above[3], double* const out[3], std::size_t w) {
    const double* q0 = p[0] + w;
    const double* q1 = p[1] + w;
    const double* q2 = p[2] + w;
    double* u0 = out[0] + w;
    double* u1 = out[1] + w;
    double* u2 = out[2] + w;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, t0 = 0.0, t1 = 0.0, t2 = 0.0;
    for (std::size_t x = 0; x < w; ++x) {
        s0 = s0 + p[0][x];
        s1 = s1 + p[1][x];
        s2 = s2 + p[2][x];
        t0 = t0 + q0[x];
        t1 = t1 + q1[x];
        t2 = t2 + q2[x];
        const double e0 = s0 + above[0][x];
        const double e1 = s1 + above[1][x];
        const double e2 = s2 + above[2][x];
        out[0][x] = e0;
        out[1][x] = e1;
        out[2][x] = e2;
        u0[x] = t0 + e0;
        u1[x] = t1 + e1;
        u2[x] = t2 + e2;
    }
}

}  // namespace

void kernels::buildTableRows(const double* const planes[3], std::int32_t width, std::int32_t y0, std::int32_t y1,
                             double* const tables[3]) noexcept {
    const std::size_t w = static_cast<std::size_t>(width);
    std::int32_t y = y0;
    if (y == 0 && y < y1) {
        const double* const p[3] = {planes[0], planes[1], planes[2]};
        tableRow<true>(p, p, tables, w);
        ++y;
    }
    for (; y < y1; y += 2) {
        const std::size_t row = static_cast<std::size_t>(y) * w;
        const double* const p[3] = {planes[0] + row, planes[1] + row, planes[2] + row};
        const double* const above[3] = {tables[0] + row - w, tables[1] + row - w, tables[2] + row - w};
        double* const out[3] = {tables[0] + row, tables[1] + row, tables[2] + row};
        if (y + 1 < y1) tableRowPair(p, above, out, w);
        else tableRow<false>(p, above, out, w);
    }
}

void kernels::rowSums(const double* const planes[3], std::int32_t width, std::int32_t y0, std::int32_t y1,
                      double* const tables[3]) noexcept {
    const std::size_t w = static_cast<std::size_t>(width);
    // Two rows of the three planes at once: six independent running sums.
    std::int32_t y = y0;
    for (; y + 1 < y1; y += 2) {
        const std::size_t row = static_cast<std::size_t>(y) * w;
        const double *p0 = planes[0] + row, *p1 = planes[1] + row, *p2 = planes[2] + row;
        double *o0 = tables[0] + row, *o1 = tables[1] + row, *o2 = tables[2] + row;
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, t0 = 0.0, t1 = 0.0, t2 = 0.0;
        for (std::size_t x = 0; x < w; ++x) {
            s0 = s0 + p0[x];
            s1 = s1 + p1[x];
            s2 = s2 + p2[x];
            t0 = t0 + p0[w + x];
            t1 = t1 + p1[w + x];
            t2 = t2 + p2[w + x];
            o0[x] = s0;
            o1[x] = s1;
            o2[x] = s2;
            o0[w + x] = t0;
            o1[w + x] = t1;
            o2[w + x] = t2;
        }
    }
    for (; y < y1; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * w;
        double s0 = 0.0, s1 = 0.0, s2 = 0.0;
        for (std::size_t x = 0; x < w; ++x) {
            s0 = s0 + planes[0][row + x];
            s1 = s1 + planes[1][row + x];
            s2 = s2 + planes[2][row + x];
            tables[0][row + x] = s0;
            tables[1][row + x] = s1;
            tables[2][row + x] = s2;
        }
    }
}

void kernels::columnRows(std::int32_t width, std::int32_t y0, std::int32_t y1, double* table) noexcept {
    const std::size_t w = static_cast<std::size_t>(width);
    for (std::int32_t y = y0; y < y1; ++y) {
        double* row = table + static_cast<std::size_t>(y) * w;
        const double* above = row - w;
        // The running row sum plus the finished entry above, as the one-pass build adds them.
        for (std::size_t x = 0; x < w; ++x) row[x] = row[x] + above[x];
    }
}

void SaliencyDetector::buildSummedAreaTable(const ChannelPlane& plane, const std::int32_t& width,
                                            const std::int32_t& height, SummedAreaTable& table) {
    const bool fits = width >= 0 && height >= 0 && std::int64_t{width} * height <= 0x7FFFFFFF &&
                      plane.size() >= static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (!fits) {
        table.reset(0, 0);
        return;
    }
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
