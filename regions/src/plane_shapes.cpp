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
    // Down: the rows' sums over y - r .. y + r (clamped rows repeated), the rows kept aside.
    const std::vector<double> rows = plane;
    const auto rowAt = [&](std::int32_t y) {
        return rows.data() + static_cast<std::size_t>(std::min(std::max(y, 0), height - 1)) * w;
    };
    std::vector<double> sums(w, 0.0);
    for (std::int32_t k = -r; k <= r; ++k) {
        const double* row = rowAt(k);
        for (std::size_t x = 0; x < w; ++x) sums[x] += row[x];
    }
    for (std::int32_t y = 0; y < height; ++y) {
        double* out = plane.data() + static_cast<std::size_t>(y) * w;
        for (std::size_t x = 0; x < w; ++x) out[x] = sums[x] / across;
        if (y + 1 < height) {
            const double* in = rowAt(y + r + 1);
            const double* gone = rowAt(y - r);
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
std::int32_t components(const std::vector<std::uint8_t>& mask, std::int32_t width, std::int32_t height,
                        std::uint8_t value, bool corners, std::vector<std::int32_t>& labels) {
    labels.assign(mask.size(), -1);
    std::vector<std::int32_t> parent;
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            if (mask[at(x, y, width)] != value) continue;
            std::int32_t label = -1;
            const auto join = [&](std::int32_t nx, std::int32_t ny) {
                if (nx < 0 || nx >= width || ny < 0) return;
                const std::int32_t other = labels[at(nx, ny, width)];
                if (other < 0) return;
                if (label < 0) {
                    label = find(parent, other);
                    return;
                }
                const std::int32_t a = find(parent, label), b = find(parent, other);
                parent[static_cast<std::size_t>(std::max(a, b))] = std::min(a, b);
                label = std::min(a, b);
            };
            join(x - 1, y);
            join(x, y - 1);
            if (corners) {
                join(x - 1, y - 1);
                join(x + 1, y - 1);
            }
            if (label < 0) {
                label = static_cast<std::int32_t>(parent.size());
                parent.push_back(label);
            }
            labels[at(x, y, width)] = label;
        }
    // Roots renumbered 0, 1, ... in the order their first pixels come.
    std::vector<std::int32_t> number(parent.size(), -1);
    std::int32_t count = 0;
    for (std::int32_t& l : labels) {
        if (l < 0) continue;
        const std::int32_t root = find(parent, l);
        if (number[static_cast<std::size_t>(root)] < 0) number[static_cast<std::size_t>(root)] = count++;
        l = number[static_cast<std::size_t>(root)];
    }
    return count;
}

}  // namespace orlivane
