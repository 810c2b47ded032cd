// The three-scale sums without whole summed-area tables. A window of row y at scale s needs
// two table rows: the one at its bottom (y + r, clipped) and the one above its top
// (y - r - 1). Both only move down as y does, and a table row is the row above plus the
// running sums of one plane row; so each scale keeps just those two rows, a leading and
// a trailing cursor, and moves them down one plane row at a time. Every entry is formed
// by the same two additions as in a whole table, so every double is the same.

#include <algorithm>
#include <cstring>

#include "kernel_table.h"
#include "rolling_sources.h"
#include "row_kernels.h"
#include "row_sums.h"
#include "saliency_kernels.h"

namespace orlivane::kernels {

namespace {

// One table row of L*, a*, b* and the plane row it has reached (-1: none yet, all zero).
struct Cursor {
    double* t[3];
    std::int32_t row;
};

// Moves a cursor down one row: entry (y, x) = running sum of plane row y up to x, plus
// entry (y - 1, x), which the cursor holds; in row 0, the running sum alone.
template <class Source>
ORLIVANE_INLINE void advance(const Source& source, Cursor& c, std::size_t w) {
    const std::int32_t y = ++c.row;
    double* const out[1][3] = {{c.t[0], c.t[1], c.t[2]}};
    const std::size_t rows[1] = {static_cast<std::size_t>(y)};
    if (y == 0) {
        rowSums<1, Above::None>(source, rows, w, nullptr, out);
    } else {
        const double* const above[1][3] = {{c.t[0], c.t[1], c.t[2]}};
        rowSums<1, Above::Given>(source, rows, w, above, out);
    }
}

// Two cursors at once, neither in row 0: six independent running sums overlap.
template <class Source>
ORLIVANE_INLINE void advancePair(const Source& source, Cursor& c, Cursor& d, std::size_t w) {
    const std::size_t rows[2] = {static_cast<std::size_t>(++c.row), static_cast<std::size_t>(++d.row)};
    double* const out[2][3] = {{c.t[0], c.t[1], c.t[2]}, {d.t[0], d.t[1], d.t[2]}};
    const double* const above[2][3] = {{c.t[0], c.t[1], c.t[2]}, {d.t[0], d.t[1], d.t[2]}};
    rowSums<2, Above::Given>(source, rows, w, above, out);
}

// Moves a cursor down two rows, neither row 0: row y + 1's running sums are independent
// of row y's, so again six overlap, and each entry of row y goes into the one below it
// while still in a register.
template <class Source>
ORLIVANE_INLINE void advanceTwo(const Source& source, Cursor& c, std::size_t w) {
    const std::size_t y = static_cast<std::size_t>(c.row + 1);
    c.row += 2;
    const std::size_t rows[2] = {y, y + 1};
    double* const out[2][3] = {{c.t[0], c.t[1], c.t[2]}, {c.t[0], c.t[1], c.t[2]}};
    const double* const above[1][3] = {{c.t[0], c.t[1], c.t[2]}};
    rowSums<2, Above::Rolling>(source, rows, w, above, out);
}

// Brings one cursor to its target row, two rows a step where it can.
template <class Source>
ORLIVANE_INLINE void moveCursor(const Source& source, Cursor& c, std::int32_t target, std::size_t w) {
    if (c.row < 0 && target >= 0) advance(source, c, w);
    while (c.row + 2 <= target) advanceTwo(source, c, w);
    if (c.row < target) advance(source, c, w);
}

// Brings every cursor to its target row, two at a time where it can.
template <class Source>
ORLIVANE_INLINE void moveCursors(const Source& source, Cursor* const cursors[], const std::int32_t targets[], int n,
                                 std::size_t w) {
    for (;;) {
        int behind[2];
        int found = 0;
        for (int i = 0; i < n && found < 2; ++i) {
            // Row 0 alone: it has no row above to add. Every target is 0 or more.
            if (cursors[i]->row < 0) advance(source, *cursors[i], w);
            // A cursor behind by more rows is taken again in the next round.
            if (cursors[i]->row < targets[i]) behind[found++] = i;
        }
        if (found == 0) return;
        if (found == 1) return moveCursor(source, *cursors[behind[0]], targets[behind[0]], w);
        advancePair(source, *cursors[behind[0]], *cursors[behind[1]], w);
    }
}

// The cursors of every scale, in `cursors` (leading and trailing of each scale in turn):
// standing at the table rows startRows names, or, with startRows null, started from the top.
template <class Source>
ORLIVANE_INLINE void startCursors(const Source& source, std::int32_t width, std::int32_t height, double* cursors,
                                  const std::int32_t* startRows, Cursor lead[kScales], Cursor trail[kScales]) {
    const std::size_t w = static_cast<std::size_t>(width);
    const std::int32_t m = std::min(width, height);
    double* next = cursors;
    int given = 0;
    for (int s = 0; s < kScales; ++s) {
        for (Cursor* c : {&lead[s], &trail[s]}) {
            for (double*& t : c->t) {
                t = next;
                next += w;
            }
            c->row = startRows != nullptr ? startRows[given++] : -1;
        }
    }
    if (startRows != nullptr) return;
    // Cursors start as the row above the picture: all zero.
    std::fill(cursors, next, 0.0);
    // The leading cursors of row 0 stand at rows r (clipped), the smallest r the last
    // scale's: one cursor walks down to each of these rows in turn, the larger scales'
    // start as copies of it on the way.
    for (int s = kScales - 1; s >= 0; --s) {
        if (s < kScales - 1) {
            for (int c = 0; c < 3; ++c) std::memcpy(lead[s].t[c], lead[s + 1].t[c], w * sizeof(double));
            lead[s].row = lead[s + 1].row;
        }
        moveCursor(source, lead[s], std::min(m >> s, height - 1), w);
    }
}

// Rows firstRow..endRow-1 of the sums. With `startRows` null the cursors start from the top;
// else they hold, in memory.cursors, the table rows startRows names (leading and trailing
// cursor of each scale in turn, -1 for the zero row above the picture): a band of rows.
template <class Source>
ORLIVANE_INLINE ValueRange rollingSumsBody(const Source& source, std::int32_t width, std::int32_t height, double* map,
                                           std::int32_t ringRows, RollingMemory memory, std::int32_t firstRow = 0,
                                           std::int32_t endRow = -1, const std::int32_t* startRows = nullptr) {
    ValueRange range = kNoValues;
    const std::size_t w = static_cast<std::size_t>(width);
    const std::int32_t m = std::min(width, height);
    if (endRow < 0) endRow = height;
    Cursor lead[kScales], trail[kScales];
    startCursors(source, width, height, memory.cursors, startRows, lead, trail);
    // Where row y's sums wait: the ring may be in two pieces.
    auto ringRow = [&](std::int32_t y) {
        const std::int32_t slot = y % ringRows;
        return slot < memory.ringHeadRows ? memory.ring + static_cast<std::size_t>(slot) * w
                                          : memory.ringTail + static_cast<std::size_t>(slot - memory.ringHeadRows) * w;
    };
    WindowCounts counts;
    for (int s = 0; s < kScales; ++s) counts.inv[s] = memory.rows + static_cast<std::size_t>(s) * w;
    double* const centreRows[3] = {memory.rows + 3 * w, memory.rows + 4 * w, memory.rows + 5 * w};
    for (std::int32_t y = firstRow; y < endRow; ++y) {
        Cursor* moving[2 * kScales];
        std::int32_t targets[2 * kScales];
        int n = 0;
        for (int s = 0; s < kScales; ++s) {
            const std::int32_t r = m >> s;
            moving[n] = &lead[s];
            targets[n++] = std::min(y + r, height - 1);
            if (y - r - 1 >= 0) {
                moving[n] = &trail[s];
                targets[n++] = y - r - 1;
            }
        }
        moveCursors(source, moving, targets, n, w);
        const std::size_t rowStart = static_cast<std::size_t>(y) * w;
        double* sums = map + rowStart;
        if (ringRows > 0) {
            // The map still holds plane rows: this row's sums wait in the ring, and the row
            // that leaves the ring goes to its place in the map, no cursor needing its plane
            // row any more.
            sums = ringRow(y);
            if (y >= ringRows)
                std::memcpy(map + rowStart - static_cast<std::size_t>(ringRows) * w, sums, w * sizeof(double));
        }
        const double* centre[3];
        source.centre(static_cast<std::size_t>(y), centreRows, centre);
        threeScalesRow(
            y, width, height, centre, counts,
            [&](int s, std::int32_t y1, std::int32_t, RowWindow& win) {
                for (int c = 0; c < 3; ++c) {
                    win.above[c] = y1 > 0 ? trail[s].t[c] : nullptr;
                    win.bottom[c] = lead[s].t[c];
                }
            },
            sums);
        widenRange(sums, w, range.max, range.min);
    }
    for (std::int32_t y = std::max(0, height - ringRows); ringRows > 0 && y < height; ++y)
        std::memcpy(map + static_cast<std::size_t>(y) * w, ringRow(y), w * sizeof(double));
    return range;
}

// Each row's running sums at the ends of column strips, so that the strips can be walked
// down apart: for rows y0..y1-1, the sum after column ends[k] - 1 (k < count, ascending) in
// out[(y - y0) * count + k], as four doubles. The additions of rowSums, in its order.
template <class Source>
ORLIVANE_INLINE void rowEndsOf(const Source& source, std::int32_t y0, std::int32_t y1, const std::size_t* ends,
                               int count, double* out) {
    for (std::int32_t y = y0; y < y1; ++y) {
        const typename Source::Row r = source.row(static_cast<std::size_t>(y));
        Lanes s = {};
        std::size_t x = 0;
        for (int k = 0; k < count; ++k) {
            for (; x + 4 <= ends[k]; x += 4) {
                Lanes run[4];
                source.fourColours(run, r, x);
                for (int j = 0; j < 4; ++j) s = s + run[j];
            }
            for (; x < ends[k]; ++x) {
                Lanes v;
                source.colour(v, r, x);
                s = s + v;
            }
            store4(out + (static_cast<std::size_t>(y - y0) * static_cast<std::size_t>(count) +
                          static_cast<std::size_t>(k)) *
                             4,
                   s);
        }
    }
}

// Columns x0..x1-1 of one cursor walked down from the top, a copy of them left at each of
// rows[0..count) (ascending, none negative) in into[i] (its L*, a*, b* rows of `width` one
// after another). Each row's running sums start from starts[y * startStride] (four
// doubles: the sums of the columns left of x0), or from nothing with starts null. The
// entries are those of one cursor walked across whole rows: the same additions in the same
// order.
template <class Source>
ORLIVANE_INLINE void walkStripOf(const Source& source, std::size_t x0, std::size_t x1, const std::int32_t* rows,
                                 int count, double* const* into, const double* starts, std::size_t startStride,
                                 double* cursor) {
    if (count == 0) return;
    const std::size_t w = source.width, sw = x1 - x0;
    double* const t[3] = {cursor, cursor + sw, cursor + 2 * sw};
    int next = 0;
    for (std::int32_t y = 0; y <= rows[count - 1]; ++y) {
        const typename Source::Row r = source.row(static_cast<std::size_t>(y));
        const bool above = y > 0;  // row 0: the running sums alone
        Lanes s = {};
        if (starts != nullptr) load4(s, starts + static_cast<std::size_t>(y) * startStride);
        std::size_t x = x0;
        for (; x + 4 <= x1; x += 4) {
            Lanes run[4], e[3];
            source.fourColours(run, r, x);
            for (int j = 0; j < 4; ++j) {
                s = s + run[j];
                run[j] = s;
            }
            toColumns(run, e[0], e[1], e[2]);
            for (int c = 0; c < 3; ++c) {
                if (above) {
                    Lanes up;
                    load4(up, t[c] + (x - x0));
                    e[c] = e[c] + up;
                }
                store4(t[c] + (x - x0), e[c]);
            }
        }
        for (; x < x1; ++x) {
            Lanes v;
            source.colour(v, r, x);
            s = s + v;
            for (int c = 0; c < 3; ++c) t[c][x - x0] = above ? s[c] + t[c][x - x0] : s[c];
        }
        for (; next < count && rows[next] == y; ++next)
            for (int c = 0; c < 3; ++c)
                std::memcpy(into[next] + static_cast<std::size_t>(c) * w + x0, t[c], sw * sizeof(double));
    }
}

ORLIVANE_INLINE void rowEndsBody(const RowSource& r, std::int32_t y0, std::int32_t y1, const std::size_t* ends,
                                 int count, double* out) {
    const std::size_t w = static_cast<std::size_t>(r.width);
    if (r.lab != nullptr) rowEndsOf(PaletteSource{r.index, r.stride, r.lab, w}, y0, y1, ends, count, out);
    else if (r.converter != nullptr)
        rowEndsOf(PixelSource{r.index, r.stride, r.converter, r.slots, w}, y0, y1, ends, count, out);
    else rowEndsOf(PlaneSource{r.planes[0], r.planes[1], r.planes[2], w}, y0, y1, ends, count, out);
}

ORLIVANE_INLINE void walkStripBody(const RowSource& r, std::size_t x0, std::size_t x1, const std::int32_t* rows,
                                   int count, double* const* into, const double* starts, std::size_t startStride,
                                   double* cursor) {
    const std::size_t w = static_cast<std::size_t>(r.width);
    if (r.lab != nullptr)
        walkStripOf(PaletteSource{r.index, r.stride, r.lab, w}, x0, x1, rows, count, into, starts, startStride, cursor);
    else if (r.converter != nullptr)
        walkStripOf(PixelStripSource{r.index, r.stride, r.converter, r.slots, x0, x1, w}, x0, x1, rows, count, into,
                    starts, startStride, cursor);
    else
        walkStripOf(PlaneSource{r.planes[0], r.planes[1], r.planes[2], w}, x0, x1, rows, count, into, starts,
                    startStride, cursor);
}

ORLIVANE_INLINE ValueRange bandBody(const RowSource& r, std::int32_t firstRow, std::int32_t endRow,
                                    const std::int32_t* startRows, RollingMemory memory, double* map) {
    const std::size_t w = static_cast<std::size_t>(r.width);
    if (r.lab != nullptr)
        return rollingSumsBody(PaletteSource{r.index, r.stride, r.lab, w}, r.width, r.height, map, 0, memory, firstRow,
                               endRow, startRows);
    if (r.converter != nullptr)
        return rollingSumsBody(PixelSource{r.index, r.stride, r.converter, r.slots, w}, r.width, r.height, map, 0,
                               memory, firstRow, endRow, startRows);
    return rollingSumsBody(PlaneSource{r.planes[0], r.planes[1], r.planes[2], w}, r.width, r.height, map, 0, memory,
                           firstRow, endRow, startRows);
}

}  // namespace

void variants::rollingRowEndsScalar(const RowSource& source, std::int32_t y0, std::int32_t y1, const std::size_t* ends,
                                    int count, double* out) noexcept {
    rowEndsBody(source, y0, y1, ends, count, out);
}

void variants::rollingWalkStripScalar(const RowSource& source, std::size_t x0, std::size_t x1, const std::int32_t* rows,
                                      int count, double* const* into, const double* starts, std::size_t startStride,
                                      double* cursor) noexcept {
    walkStripBody(source, x0, x1, rows, count, into, starts, startStride, cursor);
}

ValueRange variants::rollingBandScalar(const RowSource& source, std::int32_t firstRow, std::int32_t endRow,
                                       const std::int32_t* startRows, RollingMemory memory, double* map) noexcept {
    return bandBody(source, firstRow, endRow, startRows, memory, map);
}

#ifdef ORLIVANE_X86_VARIANTS
__attribute__((target("avx2"))) void variants::rollingRowEndsAvx2(const RowSource& source, std::int32_t y0,
                                                                  std::int32_t y1, const std::size_t* ends, int count,
                                                                  double* out) noexcept {
    rowEndsBody(source, y0, y1, ends, count, out);
}

__attribute__((target("avx2"))) void variants::rollingWalkStripAvx2(const RowSource& source, std::size_t x0,
                                                                    std::size_t x1, const std::int32_t* rows, int count,
                                                                    double* const* into, const double* starts,
                                                                    std::size_t startStride, double* cursor) noexcept {
    walkStripBody(source, x0, x1, rows, count, into, starts, startStride, cursor);
}

__attribute__((target("avx2"))) ValueRange variants::rollingBandAvx2(const RowSource& source, std::int32_t firstRow,
                                                                     std::int32_t endRow, const std::int32_t* startRows,
                                                                     RollingMemory memory, double* map) noexcept {
    return bandBody(source, firstRow, endRow, startRows, memory, map);
}
#endif

ValueRange variants::rollingPlanesScalar(const double* const planes[3], std::int32_t width, std::int32_t height,
                                         double* map, RollingMemory memory) noexcept {
    const PlaneSource source{planes[0], planes[1], planes[2], static_cast<std::size_t>(width)};
    return rollingSumsBody(source, width, height, map, ringRowsFor(width, height), memory);
}

ValueRange variants::rollingPaletteScalar(const std::uint32_t* index, std::size_t stride, const double* lab,
                                          std::int32_t width, std::int32_t height, double* map,
                                          RollingMemory memory) noexcept {
    const PaletteSource source{index, stride, lab, static_cast<std::size_t>(width)};
    return rollingSumsBody(source, width, height, map, 0, memory);
}

ValueRange variants::rollingPixelsScalar(const std::uint32_t* pixels, std::size_t stride, LabConverter& converter,
                                         std::int32_t width, std::int32_t height, double* map, RollingMemory memory,
                                         double* slots) noexcept {
    const PixelSource source{pixels, stride, &converter, slots, static_cast<std::size_t>(width)};
    return rollingSumsBody(source, width, height, map, 0, memory);
}

#ifdef ORLIVANE_X86_VARIANTS
__attribute__((target("avx2"))) ValueRange variants::rollingPlanesAvx2(const double* const planes[3],
                                                                       std::int32_t width, std::int32_t height,
                                                                       double* map, RollingMemory memory) noexcept {
    const PlaneSource source{planes[0], planes[1], planes[2], static_cast<std::size_t>(width)};
    return rollingSumsBody(source, width, height, map, ringRowsFor(width, height), memory);
}

__attribute__((target("avx2"))) ValueRange variants::rollingPaletteAvx2(const std::uint32_t* index, std::size_t stride,
                                                                        const double* lab, std::int32_t width,
                                                                        std::int32_t height, double* map,
                                                                        RollingMemory memory) noexcept {
    const PaletteSource source{index, stride, lab, static_cast<std::size_t>(width)};
    return rollingSumsBody(source, width, height, map, 0, memory);
}

__attribute__((target("avx2"))) ValueRange variants::rollingPixelsAvx2(const std::uint32_t* pixels, std::size_t stride,
                                                                       LabConverter& converter, std::int32_t width,
                                                                       std::int32_t height, double* map,
                                                                       RollingMemory memory, double* slots) noexcept {
    const PixelSource source{pixels, stride, &converter, slots, static_cast<std::size_t>(width)};
    return rollingSumsBody(source, width, height, map, 0, memory);
}
#endif

std::int32_t ringRowsFor(std::int32_t width, std::int32_t height) {
    // A trailing cursor of half-size r reads plane row y - r - 1 at row y, so a plane row
    // is done with once every trailing cursor has passed it: the largest such r, plus one.
    const std::int32_t m = std::min(width, height);
    std::int32_t rows = 1;
    for (int s = 0; s < kScales; ++s) {
        const std::int32_t r = m >> s;
        if (r <= height - 2) rows = std::max(rows, r + 1);
    }
    return rows;
}

ValueRange rollingSumsFromPlanes(const double* const planes[3], std::int32_t width, std::int32_t height, double* map,
                                 RollingMemory memory) noexcept {
    return currentKernels().rollingPlanes(planes, width, height, map, memory);
}

ValueRange rollingSumsFromPalette(const std::uint32_t* index, std::size_t stride, const double* lab, std::int32_t width,
                                  std::int32_t height, double* map, RollingMemory memory) noexcept {
    return currentKernels().rollingPalette(index, stride, lab, width, height, map, memory);
}

ValueRange rollingSumsFromPixels(const std::uint32_t* pixels, std::size_t stride, LabConverter& converter,
                                 std::int32_t width, std::int32_t height, double* map, RollingMemory memory,
                                 double* slots) noexcept {
    return currentKernels().rollingPixels(pixels, stride, converter, width, height, map, memory, slots);
}

}  // namespace orlivane::kernels
