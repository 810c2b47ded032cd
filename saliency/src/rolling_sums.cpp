// The three-scale sums without whole summed-area tables. A window of row y at scale s needs
// two table rows: the one at its bottom (y + r, clipped) and the one above its top
// (y - r - 1). Both only move down as y does, and a table row is the row above plus the
// running sums of one plane row; so each scale keeps just those two rows, a leading and
// a trailing cursor, and moves them down one plane row at a time. Every entry is formed
// by the same two additions as in a whole table, so every double is the same.

#include <algorithm>
#include <cstring>

#include "kernel_table.h"
#include "row_kernels.h"
#include "row_sums.h"
#include "saliency_kernels.h"

namespace orlivane::kernels {

namespace {

// L*, a*, b* of pixel x of row y, from three planes.
struct PlaneSource {
    const double* L;
    const double* a;
    const double* b;
    std::size_t width;

    ORLIVANE_INLINE void at(std::size_t row, std::size_t x, double& l, double& A, double& B) const {
        const std::size_t i = row * width + x;
        l = L[i];
        A = a[i];
        B = b[i];
    }
    ORLIVANE_INLINE void prefetch(std::size_t, std::size_t) const {}
    ORLIVANE_INLINE void centre(std::size_t row, double* const /*scratch*/[3], const double* out[3]) const {
        out[0] = L + row * width;
        out[1] = a + row * width;
        out[2] = b + row * width;
    }
};

// The same from a palette: each pixel holds the number of its colour's triple.
struct PaletteSource {
    const std::uint32_t* index;
    std::size_t stride;
    const double* lab;  // four doubles a colour: L*, a*, b*, unused
    std::size_t width;

    ORLIVANE_INLINE void at(std::size_t row, std::size_t x, double& l, double& A, double& B) const {
        const double* v = lab + 4 * static_cast<std::size_t>(index[row * stride + x]);
        l = v[0];
        A = v[1];
        B = v[2];
    }
    // Triples come from anywhere in the palette: asked for well before they are needed.
    ORLIVANE_INLINE void prefetch(std::size_t row, std::size_t x) const {
        if (x + kAhead < width) __builtin_prefetch(lab + 4 * static_cast<std::size_t>(index[row * stride + x + kAhead]));
    }
    static constexpr std::size_t kAhead = 24;
    ORLIVANE_INLINE void centre(std::size_t row, double* const scratch[3], const double* out[3]) const {
        for (std::size_t x = 0; x < width; ++x) {
            prefetch(row, x);
            at(row, x, scratch[0][x], scratch[1][x], scratch[2][x]);
        }
        for (int c = 0; c < 3; ++c) out[c] = scratch[c];
    }
};

// One table row of L*, a*, b* and the plane row it has reached (-1: none yet, all zero).
struct Cursor {
    double* t[3];
    std::int32_t row;
};

// The three values of pixel x of each row, with the source's prefetch.
template <class Source, int Rows>
struct RowValues {
    const Source& source;
    std::size_t rows[Rows];
    ORLIVANE_INLINE void operator()(int i, std::size_t x, double* v) const {
        source.prefetch(rows[i], x);
        source.at(rows[i], x, v[0], v[1], v[2]);
    }
};

// Moves a cursor down one row: entry (y, x) = running sum of plane row y up to x, plus
// entry (y - 1, x), which the cursor holds; in row 0, the running sum alone.
template <class Source>
ORLIVANE_INLINE void advance(const Source& source, Cursor& c, std::size_t w) {
    const std::int32_t y = ++c.row;
    double* const out[1][3] = {{c.t[0], c.t[1], c.t[2]}};
    const RowValues<Source, 1> values{source, {static_cast<std::size_t>(y)}};
    if (y == 0) {
        runningRowSums<1, 3, Above::None>(w, values, nullptr, out);
    } else {
        const double* const above[1][3] = {{c.t[0], c.t[1], c.t[2]}};
        runningRowSums<1, 3, Above::Given>(w, values, above, out);
    }
}

// Two cursors at once, neither in row 0: six independent running sums overlap.
template <class Source>
ORLIVANE_INLINE void advancePair(const Source& source, Cursor& c, Cursor& d, std::size_t w) {
    const RowValues<Source, 2> values{source, {static_cast<std::size_t>(++c.row), static_cast<std::size_t>(++d.row)}};
    double* const out[2][3] = {{c.t[0], c.t[1], c.t[2]}, {d.t[0], d.t[1], d.t[2]}};
    const double* const above[2][3] = {{c.t[0], c.t[1], c.t[2]}, {d.t[0], d.t[1], d.t[2]}};
    runningRowSums<2, 3, Above::Given>(w, values, above, out);
}

// Moves a cursor down two rows, neither row 0: row y + 1's running sums are independent
// of row y's, so again six overlap, and each entry of row y goes into the one below it
// while still in a register.
template <class Source>
ORLIVANE_INLINE void advanceTwo(const Source& source, Cursor& c, std::size_t w) {
    const std::size_t y = static_cast<std::size_t>(c.row + 1);
    c.row += 2;
    const RowValues<Source, 2> values{source, {y, y + 1}};
    double* const out[2][3] = {{c.t[0], c.t[1], c.t[2]}, {c.t[0], c.t[1], c.t[2]}};
    const double* const above[1][3] = {{c.t[0], c.t[1], c.t[2]}};
    runningRowSums<2, 3, Above::Rolling>(w, values, above, out);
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

template <class Source>
ORLIVANE_INLINE ValueRange rollingSumsBody(const Source& source, std::int32_t width, std::int32_t height,
                                           double* map, std::int32_t ringRows, RollingMemory memory) {
    ValueRange range = kNoValues;
    const std::size_t w = static_cast<std::size_t>(width);
    const std::int32_t m = std::min(width, height);
    Cursor lead[kScales], trail[kScales];
    double* next = memory.cursors;
    for (int s = 0; s < kScales; ++s) {
        for (Cursor* c : {&lead[s], &trail[s]}) {
            for (double*& t : c->t) {
                t = next;
                next += w;
            }
            c->row = -1;
        }
    }
    // Cursors start as the row above the picture: all zero.
    std::fill(memory.cursors, next, 0.0);
    // The leading cursors of row 0 stand at rows r (clipped), the smallest r the last
    // scale's: one cursor walks down to each of these rows in turn, the larger scales' start
    // as copies of it on the way.
    for (int s = kScales - 1; s >= 0; --s) {
        if (s < kScales - 1) {
            for (int c = 0; c < 3; ++c) std::memcpy(lead[s].t[c], lead[s + 1].t[c], w * sizeof(double));
            lead[s].row = lead[s + 1].row;
        }
        moveCursor(source, lead[s], std::min(m >> s, height - 1), w);
    }
    // Where row y's sums wait: the ring may be in two pieces.
    auto ringRow = [&](std::int32_t y) {
        const std::int32_t slot = y % ringRows;
        return slot < memory.ringHeadRows ? memory.ring + static_cast<std::size_t>(slot) * w
                                          : memory.ringTail + static_cast<std::size_t>(slot - memory.ringHeadRows) * w;
    };
    WindowCounts counts;
    for (int s = 0; s < kScales; ++s) counts.inv[s] = memory.rows + static_cast<std::size_t>(s) * w;
    double* const centreRows[3] = {memory.rows + 3 * w, memory.rows + 4 * w, memory.rows + 5 * w};
    for (std::int32_t y = 0; y < height; ++y) {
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
            if (y >= ringRows) std::memcpy(map + rowStart - static_cast<std::size_t>(ringRows) * w, sums, w * sizeof(double));
        }
        const double* centre[3];
        source.centre(static_cast<std::size_t>(y), centreRows, centre);
        threeScalesRow(y, width, height, centre, counts,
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

}  // namespace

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

#ifdef ORLIVANE_X86_VARIANTS
__attribute__((target("avx2"))) ValueRange variants::rollingPlanesAvx2(const double* const planes[3],
                                                                       std::int32_t width, std::int32_t height,
                                                                       double* map, RollingMemory memory) noexcept {
    const PlaneSource source{planes[0], planes[1], planes[2], static_cast<std::size_t>(width)};
    return rollingSumsBody(source, width, height, map, ringRowsFor(width, height), memory);
}

__attribute__((target("avx2"))) ValueRange variants::rollingPaletteAvx2(const std::uint32_t* index,
                                                                        std::size_t stride, const double* lab,
                                                                        std::int32_t width, std::int32_t height,
                                                                        double* map, RollingMemory memory) noexcept {
    const PaletteSource source{index, stride, lab, static_cast<std::size_t>(width)};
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

ValueRange rollingSumsFromPalette(const std::uint32_t* index, std::size_t stride, const double* lab,
                                  std::int32_t width, std::int32_t height, double* map,
                                  RollingMemory memory) noexcept {
    return currentKernels().rollingPalette(index, stride, lab, width, height, map, memory);
}

}  // namespace orlivane::kernels
