#include "row_sums.h"
#include "saliency_kernels.h"

namespace orlivane {

void kernels::buildTable(const double* plane, std::int32_t width, std::int32_t height, double* table) noexcept {
    const std::size_t w = static_cast<std::size_t>(width);
    for (std::int32_t y = 0; y < height; ++y) {
        const double* const p = plane + static_cast<std::size_t>(y) * w;
        double* const out[1][1] = {{table + static_cast<std::size_t>(y) * w}};
        auto values = [&](int, std::size_t x, double* v) { v[0] = p[x]; };
        // Row 0 has no row above it, and out[0][0] - w would point before the table.
        if (y == 0) {
            runningRowSums<1, 1, Above::None>(w, values, nullptr, out);
        } else {
            const double* const above[1][1] = {{out[0][0] - w}};
            runningRowSums<1, 1, Above::Given>(w, values, above, out);
        }
    }
}

void kernels::buildTables(const double* const planes[3], std::int32_t width, std::int32_t height,
                          double* const tables[3]) noexcept {
    buildTableRows(planes, width, 0, height, tables);
}

namespace {

// Rows y0..y1-1 of three tables, two rows a step: six running sums overlap. Finished: each
// entry with the one above it added (the first of two rows' entries going into the second's
// while still in a register); else the running row sums alone, the first step of a table.
template <bool Finished>
void tableRows(const double* const planes[3], std::int32_t width, std::int32_t y0, std::int32_t y1,
               double* const tables[3]) noexcept {
    using kernels::Above;
    using kernels::runningRowSums;
    const std::size_t w = static_cast<std::size_t>(width);
    for (std::int32_t y = y0; y < y1;) {
        const std::size_t row = static_cast<std::size_t>(y) * w;
        auto values = [&](int i, std::size_t x, double* v) {
            for (int c = 0; c < 3; ++c) v[c] = planes[c][row + static_cast<std::size_t>(i) * w + x];
        };
        double* const out[2][3] = {{tables[0] + row, tables[1] + row, tables[2] + row},
                                   {tables[0] + row + w, tables[1] + row + w, tables[2] + row + w}};
        // A finished first row goes alone, as it has nothing above while the row under it does.
        // Rows 0..4 go as 0, 1-2, 3-4 when finished, and as 0-1, 2-3, 4 when only row sums are
        // wanted.
        const bool pair = y + 1 < y1 && (!Finished || y > 0);
        if (!Finished || y == 0) {
            if (pair) runningRowSums<2, 3, Above::None>(w, values, nullptr, out);
            else runningRowSums<1, 3, Above::None>(w, values, nullptr, out);
        } else {
            // One row above is enough for a pair too: the second row's is the first, made in the
            // same step.
            const double* const above[1][3] = {{out[0][0] - w, out[0][1] - w, out[0][2] - w}};
            if (pair) runningRowSums<2, 3, Above::Chained>(w, values, above, out);
            else runningRowSums<1, 3, Above::Given>(w, values, above, out);
        }
        y += pair ? 2 : 1;
    }
}

}  // namespace

void kernels::buildTableRows(const double* const planes[3], std::int32_t width, std::int32_t y0, std::int32_t y1,
                             double* const tables[3]) noexcept {
    tableRows<true>(planes, width, y0, y1, tables);
}

}  // namespace orlivane
