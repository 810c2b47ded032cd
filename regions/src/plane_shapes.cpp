// Filters and labels over a plane or a 0/1 mask of the subject's decisions: box means,
// square erosion and dilation, connected parts.

#include "plane_shapes.h"

#include <algorithm>

namespace orlivane {

// The mean over a square of 2r + 1 around each value, the edge values repeated outward:
// a running sum along each row, then running sums of whole rows down the picture, so that
// every pass reads memory in order.
void boxMean(std::vector<double>& plane, std::int32_t width, std::int32_t height, std::int32_t r) {
    const std::size_t w = static_cast<std::size_t>(width);
    const double across = 2 * r + 1;
    std::vector<double> line(w + 2 * static_cast<std::size_t>(r));
    for (std::int32_t y = 0; y < height; ++y) {
        double* row = plane.data() + static_cast<std::size_t>(y) * w;
        for (std::int32_t k = -r; k < width + r; ++k)
            line[static_cast<std::size_t>(k + r)] = row[std::min(std::max(k, 0), width - 1)];
        double sum = 0;
        for (std::int32_t k = 0; k < 2 * r + 1; ++k) sum += line[static_cast<std::size_t>(k)];
        for (std::int32_t x = 0; x < width; ++x) {
            row[x] = sum / across;
            if (x + 1 < width) sum += line[static_cast<std::size_t>(x + 2 * r + 1)] - line[static_cast<std::size_t>(x)];
        }
    }
    // Down: the rows' sums over y - r .. y + r (clamped rows repeated). Rows below y are read
    // before they are written; the r + 1 rows from y - r to y are kept aside, in turn.
    const auto rowAt = [&](std::int32_t y) {
        return plane.data() + static_cast<std::size_t>(std::min(std::max(y, 0), height - 1)) * w;
    };
    const std::size_t kept = static_cast<std::size_t>(std::min(r + 1, height));
    std::vector<double> sums(w, 0.0), aside(kept * w);
    const auto keptRow = [&](std::int32_t y) { return aside.data() + static_cast<std::size_t>(y) % kept * w; };
    for (std::int32_t k = -r; k <= r; ++k) {
        const double* row = rowAt(k);
        for (std::size_t x = 0; x < w; ++x) sums[x] += row[x];
    }
    for (std::int32_t y = 0; y < height; ++y) {
        double* out = plane.data() + static_cast<std::size_t>(y) * w;
        std::copy(out, out + w, keptRow(y));
        for (std::size_t x = 0; x < w; ++x) out[x] = sums[x] / across;
        if (y + 1 < height) {
            const double* in = rowAt(y + r + 1);
            const double* gone = keptRow(std::max(y - r, 0));
            for (std::size_t x = 0; x < w; ++x) sums[x] += in[x] - gone[x];
        }
    }
}

// A square of 2k + 1 of a 0/1 mask, the part of it inside the picture: all set (erode) or any
// set (dilate). Outside pixels count as the nearest inside one, which for a square is the
// same as not counting them. Counts of set pixels along each row, then down the columns.
void squareFilter(std::vector<std::uint8_t>& mask, std::int32_t width, std::int32_t height, std::int32_t k,
                  bool erode) {
    const std::size_t w = static_cast<std::size_t>(width);
    std::vector<std::int32_t> ones(w + 1);
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint8_t* row = mask.data() + static_cast<std::size_t>(y) * w;
        for (std::size_t x = 0; x < w; ++x) ones[x + 1] = ones[x] + (row[x] != 0);
        for (std::int32_t x = 0; x < width; ++x) {
            const std::int32_t a = std::max(0, x - k), b = std::min(width, x + k + 1);
            const std::int32_t set = ones[static_cast<std::size_t>(b)] - ones[static_cast<std::size_t>(a)];
            row[x] = erode ? set == b - a : set > 0;
        }
    }
    const std::vector<std::uint8_t> rows = mask;
    std::vector<std::int32_t> count(w, 0);
    const auto add = [&](std::int32_t y, std::int32_t by) {
        const std::uint8_t* row = rows.data() + static_cast<std::size_t>(y) * w;
        for (std::size_t x = 0; x < w; ++x) count[x] += by * row[x];
    };
    for (std::int32_t y = 0; y < std::min(k, height); ++y) add(y, 1);
    for (std::int32_t y = 0; y < height; ++y) {
        if (y + k < height) add(y + k, 1);
        if (y - k - 1 >= 0) add(y - k - 1, -1);
        const std::int32_t inside = std::min(height, y + k + 1) - std::max(0, y - k);
        std::uint8_t* out = mask.data() + static_cast<std::size_t>(y) * w;
        for (std::size_t x = 0; x < w; ++x) out[x] = erode ? count[x] == inside : count[x] > 0;
    }
}

namespace {

std::int32_t find(std::vector<std::int32_t>& parent, std::int32_t a) {
    while (parent[static_cast<std::size_t>(a)] != a) {
        parent[static_cast<std::size_t>(a)] = parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(a)])];
        a = parent[static_cast<std::size_t>(a)];
    }
    return a;
}

}  // namespace

// Labels of the pixels whose mask equals `value`, joined by side (and by corner when
// `corners`), each label its root's smallest number; -1 elsewhere. Returns the labels' count.
// The labels depend on the parts alone, so they are found by runs along the rows: a run
// joins each run of the row above that it touches (by a corner too, when `corners`).
std::int32_t components(const std::vector<std::uint8_t>& mask, std::int32_t width, std::int32_t height,
                        std::uint8_t value, bool corners, std::vector<std::int32_t>& labels) {
    labels.resize(mask.size());
    struct Run {
        std::int32_t begin, end;  // [begin, end) along its row
    };
    std::vector<Run> runs;
    std::vector<std::int32_t> parent;
    std::size_t above = 0, aboveEnd = 0;  // the runs of the row above
    const std::int32_t reachOut = corners ? 1 : 0;
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = mask.data() + at(0, y, width);
        const std::size_t first = runs.size();
        std::size_t k = above;
        for (std::int32_t x = 0; x < width;) {
            if (row[x] != value) {
                ++x;
                continue;
            }
            const std::int32_t begin = x;
            while (x < width && row[x] == value) ++x;
            const auto label = static_cast<std::int32_t>(runs.size());
            runs.push_back({begin, x});
            parent.push_back(label);
            // Runs above that end before this one reaches them are behind every later run too.
            while (k < aboveEnd && runs[k].end + reachOut <= begin) ++k;
            for (std::size_t j = k; j < aboveEnd && runs[j].begin < x + reachOut; ++j) {
                const std::int32_t a = find(parent, label), b = find(parent, static_cast<std::int32_t>(j));
                parent[static_cast<std::size_t>(std::max(a, b))] = std::min(a, b);
            }
        }
        above = first;
        aboveEnd = runs.size();
    }
    // Roots numbered 0, 1, ... in the order their first pixels come: runs come in that order.
    std::vector<std::int32_t> number(runs.size(), -1);
    std::int32_t count = 0;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const auto root = static_cast<std::size_t>(find(parent, static_cast<std::int32_t>(r)));
        if (number[root] < 0) number[root] = count++;
        number[r] = number[root];
    }
    std::size_t r = 0;
    for (std::int32_t y = 0; y < height; ++y) {
        std::int32_t* out = labels.data() + at(0, y, width);
        const std::uint8_t* row = mask.data() + at(0, y, width);
        for (std::int32_t x = 0; x < width;) {
            if (row[x] != value) {
                out[x++] = -1;
                continue;
            }
            const std::int32_t l = number[r], end = runs[r].end;
            ++r;
            while (x < end) out[x++] = l;
        }
    }
    return count;
}

}  // namespace orlivane
