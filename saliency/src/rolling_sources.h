#ifndef ORLIVANE_ROLLING_SOURCES_H
#define ORLIVANE_ROLLING_SOURCES_H

// Where the rolling sums read a row's L*, a*, b* from (planes, a palette, the pixels
// converted again, a strip of columns), and the running sums of rows of them. Internal: the
// rolling sums' one file includes it, so that every kernel variant inlines them alike.

#include <algorithm>
#include <cstring>

#include "colour_columns.h"
#include "kernel_table.h"
#include "row_kernels.h"
#include "row_sums.h"
#include "saliency_kernels.h"

namespace orlivane::kernels {

// L*, a*, b* from three planes.
struct PlaneSource {
    const double* L;
    const double* a;
    const double* b;
    std::size_t width;

    struct Row {
        const double* L;
        const double* a;
        const double* b;
    };
    ORLIVANE_INLINE Row row(std::size_t y) const { return {L + y * width, a + y * width, b + y * width}; }
    static ORLIVANE_INLINE void colour(Lanes& v, const Row& r, std::size_t x) {
        v = Lanes{r.L[x], r.a[x], r.b[x], 0.0};
    }
    // A row's five readers and three planes are more streams than the processor follows by
    // itself: each cache line is asked for 256 columns ahead (measured in bench/README.md).
    static constexpr std::size_t kAhead = 256;
    ORLIVANE_INLINE void fourColours(Lanes c[4], const Row& r, std::size_t x) const {
        if (x % 8 == 0 && x + kAhead < width) {
            __builtin_prefetch(r.L + x + kAhead);
            __builtin_prefetch(r.a + x + kAhead);
            __builtin_prefetch(r.b + x + kAhead);
        }
        columnsToColours(c, r, x);
    }
    // Four columns of three plane rows as four colours.
    static ORLIVANE_INLINE void columnsToColours(Lanes c[4], const Row& r, std::size_t x) {
        Lanes l, A, B;
        load4(l, r.L + x);
        load4(A, r.a + x);
        load4(B, r.b + x);
        toColours(l, A, B, c);
    }
    ORLIVANE_INLINE void centre(std::size_t y, double* const /*scratch*/[3], const double* out[3]) const {
        const Row r = row(y);
        out[0] = r.L;
        out[1] = r.a;
        out[2] = r.b;
    }
};

// The same from a palette: each pixel holds the number of its colour's triple.
struct PaletteSource {
    const std::uint32_t* index;
    std::size_t stride;
    const double* lab;  // four doubles a colour, aligned: L*, a*, b*, unused
    std::size_t width;

    using Row = const std::uint32_t*;
    ORLIVANE_INLINE Row row(std::size_t y) const { return index + y * stride; }
    ORLIVANE_INLINE void colour(Lanes& v, const std::uint32_t* numbers, std::size_t x) const {
        load4(v, lab + 4 * static_cast<std::size_t>(numbers[x]));
    }
    // Triples come from anywhere in the palette: asked for well before they are needed, as
    // a row's five readers keep many misses in flight (the distance: bench/README.md).
    ORLIVANE_INLINE void prefetch(const std::uint32_t* numbers, std::size_t x) const {
        if (x + kAhead < width) __builtin_prefetch(lab + 4 * static_cast<std::size_t>(numbers[x + kAhead]));
    }
    static constexpr std::size_t kAhead = 128;
    ORLIVANE_INLINE void fourColours(Lanes c[4], Row numbers, std::size_t x) const {
        for (int j = 0; j < 4; ++j) {
            prefetch(numbers, x + j);
            colour(c[j], numbers, x + j);
        }
    }
    ORLIVANE_INLINE void centre(std::size_t y, double* const scratch[3], const double* out[3]) const {
        const std::uint32_t* numbers = row(y);
        std::size_t x = 0;
        for (; x + 4 <= width; x += 4) {
            Lanes c[4], L, A, B;
            fourColours(c, numbers, x);
            toColumns(c, L, A, B);
            store4(scratch[0] + x, L);
            store4(scratch[1] + x, A);
            store4(scratch[2] + x, B);
        }
        for (; x < width; ++x) {
            Lanes c;
            colour(c, numbers, x);
            for (int k = 0; k < 3; ++k) scratch[k][x] = c[k];
        }
        for (int k = 0; k < 3; ++k) out[k] = scratch[k];
    }
};

// The same converted again from the pixels each time a row is read: no plane is kept, at
// the price of a conversion for every read (about 4.5 a row on a 4:3 picture, where planes
// read each row that often for one conversion).
struct PixelSource {
    const std::uint32_t* pixels;
    std::size_t stride;
    LabConverter* converter;
    double* slots;  // two rows of L*, a*, b*: one rowSums call reads at most two rows
    std::size_t width;
    mutable std::size_t turn = 0;

    using Row = PlaneSource::Row;
    ORLIVANE_INLINE Row row(std::size_t y) const {
        double* const slot = slots + (turn++ % 2) * 3 * width;
        converter->convert(pixels + y * stride, width, slot, slot + width, slot + 2 * width);
        return {slot, slot + width, slot + 2 * width};
    }
    ORLIVANE_INLINE void colour(Lanes& v, const Row& r, std::size_t x) const { PlaneSource::colour(v, r, x); }
    // The rows were just converted: in cache, nothing to prefetch.
    ORLIVANE_INLINE void fourColours(Lanes c[4], const Row& r, std::size_t x) const {
        PlaneSource::columnsToColours(c, r, x);
    }
    ORLIVANE_INLINE void centre(std::size_t y, double* const scratch[3], const double* out[3]) const {
        converter->convert(pixels + y * stride, width, scratch[0], scratch[1], scratch[2]);
        for (int k = 0; k < 3; ++k) out[k] = scratch[k];
    }
};

// PixelSource for the columns x0..x1-1 of each row alone, converted into one slot of L*,
// a*, b*: a strip of the walk reads each row once.
struct PixelStripSource {
    const std::uint32_t* pixels;
    std::size_t stride;
    LabConverter* converter;
    double* slot;  // 3 x (x1 - x0) doubles
    std::size_t x0, x1;
    std::size_t width;

    struct Row {
        PlaneSource::Row planes;
        std::size_t x0;
    };
    ORLIVANE_INLINE Row row(std::size_t y) const {
        const std::size_t n = x1 - x0;
        converter->convert(pixels + y * stride + x0, n, slot, slot + n, slot + 2 * n);
        return {{slot, slot + n, slot + 2 * n}, x0};
    }
    static ORLIVANE_INLINE void colour(Lanes& v, const Row& r, std::size_t x) {
        PlaneSource::colour(v, r.planes, x - r.x0);
    }
    ORLIVANE_INLINE void fourColours(Lanes c[4], const Row& r, std::size_t x) const {
        PlaneSource::columnsToColours(c, r.planes, x - r.x0);
    }
};

// runningRowSums on colours: a pixel's L*, a*, b* are the lanes of one vector, and so are
// its row's three running sums; every four columns become rows of L*, a*, b* for the
// entries above. The same additions in the same order.
template <int Rows, Above From, class Source>
ORLIVANE_INLINE void rowSums(const Source& source, const std::size_t rows[Rows], std::size_t w,
                             const double* const above[][3], double* const out[][3]) {
    constexpr bool chained = From == Above::Chained || From == Above::Rolling;
    constexpr int firstKept = From == Above::Rolling ? Rows - 1 : 0;
    typename Source::Row r[Rows];
    for (int i = 0; i < Rows; ++i) r[i] = source.row(rows[i]);
    Lanes s[Rows] = {};
    std::size_t x = 0;
    // Every load of four columns before their stores, as in runningRowSums.
    for (; x + 4 <= w; x += 4) {
        Lanes e[Rows][3];
        for (int i = 0; i < Rows; ++i) {
            Lanes run[4];
            source.fourColours(run, r[i], x);
            for (int j = 0; j < 4; ++j) {
                s[i] = s[i] + run[j];
                run[j] = s[i];
            }
            toColumns(run, e[i][0], e[i][1], e[i][2]);
        }
        for (int i = 0; i < Rows; ++i)
            for (int c = 0; c < 3; ++c) {
                if (From == Above::Given || (chained && i == 0)) {
                    Lanes up;
                    load4(up, above[i][c] + x);
                    e[i][c] = e[i][c] + up;
                }
                if (chained && i > 0) e[i][c] = e[i][c] + e[i - 1][c];
            }
        for (int i = firstKept; i < Rows; ++i)
            for (int c = 0; c < 3; ++c) store4(out[i][c] + x, e[i][c]);
    }
    for (; x < w; ++x) {
        double e[Rows][3];
        for (int i = 0; i < Rows; ++i) {
            Lanes v;
            source.colour(v, r[i], x);
            s[i] = s[i] + v;
            for (int c = 0; c < 3; ++c) e[i][c] = s[i][c];
        }
        for (int i = 0; i < Rows; ++i)
            for (int c = 0; c < 3; ++c) {
                if (From == Above::Given || (chained && i == 0)) e[i][c] = e[i][c] + above[i][c][x];
                if (chained && i > 0) e[i][c] = e[i][c] + e[i - 1][c];
            }
        for (int i = firstKept; i < Rows; ++i)
            for (int c = 0; c < 3; ++c) out[i][c][x] = e[i][c];
    }
}

}  // namespace orlivane::kernels

#endif
