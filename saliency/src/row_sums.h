#ifndef ORLIVANE_ROW_SUMS_H
#define ORLIVANE_ROW_SUMS_H

// Every entry of a summed-area table is formed in one way, written once here: the running
// sum of its plane row up to its column, plus the entry above it (the finished row above,
// or nothing in row 0). Not the four-term recurrence, whose entries differ in their last
// bits. Internal.

// Every result depends on each rounding in its order: no reassociation, no approximation.
#if defined(__FAST_MATH__)
#error "the saliency kernels keep every rounding: build them without fast math"
#endif

#include <cstddef>

#include "row_kernels.h"

namespace orlivane::kernels {

// How the rows of one step find their entries above.
enum class Above {
    None,     // row 0: the running sum alone
    Given,    // each row reads the rows in `above`
    Chained,  // the first row reads above[0]; each next one, the entry the row before it
              // just formed (consecutive rows of one table, the entry still in a register)
    Rolling,  // as Chained, in one row that moves down in place: only the last row is kept
};

// Rows row-sum rows of Channels channels at once, x = 0..w-1: their running sums are
// independent chains of additions, so they overlap. values(i, x, v) gives the Channels
// plane values of row i at column x; out[i][c][x] receives the entry. above[i][c] may be
// out[i][c] itself (a table row moving down in place).
template <int Rows, int Channels, Above From, class Values>
ORLIVANE_INLINE void runningRowSums(std::size_t w, Values values, const double* const above[][Channels],
                                    double* const out[][Channels]) {
    double s[Rows][Channels] = {};
    for (std::size_t x = 0; x < w; ++x) {
        // Every load of a column before its stores: a table row moving down in place reads
        // each entry before it is replaced, and nothing is read back from memory.
        double v[Rows][Channels], e[Rows][Channels];
        for (int i = 0; i < Rows; ++i) values(i, x, v[i]);
        for (int i = 0; i < Rows; ++i)
            for (int c = 0; c < Channels; ++c) {
                s[i][c] = s[i][c] + v[i][c];
                e[i][c] = s[i][c];
                constexpr bool chained = From == Above::Chained || From == Above::Rolling;
                if (From == Above::Given || (chained && i == 0)) e[i][c] = e[i][c] + above[i][c][x];
                if (chained && i > 0) e[i][c] = e[i][c] + e[i - 1][c];
            }
        for (int i = From == Above::Rolling ? Rows - 1 : 0; i < Rows; ++i)
            for (int c = 0; c < Channels; ++c) out[i][c][x] = e[i][c];
    }
}

}  // namespace orlivane::kernels

#endif
