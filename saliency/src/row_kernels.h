#ifndef ORLIVANE_ROW_KERNELS_H
#define ORLIVANE_ROW_KERNELS_H

// Every result depends on each rounding in its order: no reassociation, no approximation.
#if defined(__FAST_MATH__)
#error "the saliency kernels keep every rounding: build them without fast math"
#endif

// The inner loops of the window sums, on one row at a time. Always inlined, so that each
// instruction-set level's variant of a caller gets its own vector code. Internal.

#include <algorithm>
#include <cstdint>

namespace orlivane::kernels {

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

// Four doubles moved as one: a pixel's L*, a*, b* and an unused fourth, or four columns
// of one row. Each lane is added or compared on its own, so every result rounds as the
// scalar one does.
typedef double Lanes __attribute__((vector_size(32)));

// Four doubles anywhere in memory, read or written as one (the vector intrinsics' own way;
// a copy through memcpy could be split in halves that stall the load after it).
typedef double UnalignedLanes __attribute__((vector_size(32), aligned(8), may_alias));

// Vectors go by reference: passed by value, their ABI would differ between levels.
ORLIVANE_INLINE void load4(Lanes& v, const double* p) { v = *reinterpret_cast<const UnalignedLanes*>(p); }
ORLIVANE_INLINE void store4(double* p, const Lanes& v) { *reinterpret_cast<UnalignedLanes*>(p) = v; }

// Window sum of one table over columns x1..x2 of the rows from the one after `above` (null
// when the window starts at the top) to `bottom`, from at most four entries, for the clip
// case at hand: the only place a window sum is formed. With the window clipped on the
// right, the entries of the last column are the same for the whole span and come in as
// values.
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
ORLIVANE_INLINE void addScaleSpan(const double* __restrict aL, const double* __restrict aA, const double* __restrict aB,
                                  const double* __restrict bL, const double* __restrict bA, const double* __restrict bB,
                                  const double* __restrict cL, const double* __restrict cA, const double* __restrict cB,
                                  const double* __restrict invCount, double* __restrict sums, std::int32_t r,
                                  std::int32_t last, std::int32_t xa, std::int32_t xb) {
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

// Any order of the comparisons finds the same largest and smallest value: a NaN never wins
// a comparison, and no sum is -0.0 (each is +0.0 plus squares). So this loop may run in
// vectors.
// In vectors of four lanes, compared lane by lane, then the lanes against each other.
ORLIVANE_INLINE void widenRange(const double* __restrict v, std::size_t n, double& max, double& min) {
    Lanes hi = {max, max, max, max};
    Lanes lo = {min, min, min, min};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Lanes x;
        load4(x, v + i);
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

// 1 / count of each column's window at each scale, for the row count last used. Rows with
// the same count (every row whose window is not clipped at the top or bottom) reuse it: the
// reciprocal is correctly rounded, so it is the same double either way.
struct WindowCounts {
    double* inv[3];  // `width` values each
    std::int32_t rows[3] = {-1, -1, -1};
};

// Sets sums[0..width) to row y's saliency sums: the scales added in order 0, 1, 2, so every
// value receives its three terms in the order of scale-by-scale passes. tableRows(s, y1, y2,
// window) fills in window.above (table row y1 - 1, null when y1 is 0) and window.bottom
// (table row y2) for the three planes at scale s.
template <class TableRows>
ORLIVANE_INLINE void threeScalesRow(std::int32_t y, std::int32_t width, std::int32_t height,
                                    const double* const centre[3], WindowCounts& counts, TableRows tableRows,
                                    double* sums) {
    const std::int32_t m = std::min(width, height);
    for (std::int32_t x = 0; x < width; ++x) sums[x] = 0.0;
    for (int s = 0; s < 3; ++s) {
        const std::int32_t r = m >> s;
        const std::int32_t y1 = std::max(y - r, 0);
        const std::int32_t y2 = std::min(y + r, height - 1);
        const std::int32_t rows = y2 - y1 + 1;
        if (rows != counts.rows[s]) {
            reciprocalCounts(r, width, rows, counts.inv[s]);
            counts.rows[s] = rows;
        }
        RowWindow win{};
        tableRows(s, y1, y2, win);
        for (int c = 0; c < 3; ++c) win.centre[c] = centre[c];
        win.inv = counts.inv[s];
        win.r = r;
        win.lastColumn = width - 1;
        addScaleRow(win, y1 == 0, width, sums);
    }
}

}  // namespace orlivane::kernels

#endif
