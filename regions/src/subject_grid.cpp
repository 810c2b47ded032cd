#include "subject_grid.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "map_values.h"
#include "orlivane/size_rule.h"
#include "plane_shapes.h"

namespace orlivane {

Status checkPair(const MapView& map, const MapView& detail, std::size_t& n) {
    std::size_t m = 0;
    Status size = checkMap(map, n);
    if (size == Status::Ok) size = checkMap(detail, m);
    if (size != Status::Ok) return size;
    return map.width == detail.width && map.height == detail.height ? Status::Ok : Status::SizeMismatch;
}

void buildGrid(const MapView& map, const MapView& detail, Grid& g) {
    const std::int32_t longest = std::max(map.width, map.height);
    const std::int32_t f = std::max<std::int32_t>(1, (longest + kGridSide - 1) / kGridSide);
    g.factor = f;
    g.width = (map.width + f - 1) / f;
    g.height = (map.height + f - 1) / f;
    const std::size_t cells = static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.height);
    g.map.assign(cells, 0.0);
    g.focus.assign(cells, 0.0);
    std::vector<std::int32_t> count(cells, 0);
    for (std::int32_t y = 0; y < map.height; ++y) {
        const double* r = map.values + static_cast<std::size_t>(y) * map.stride;
        const double* d = detail.values + static_cast<std::size_t>(y) * detail.stride;
        const std::size_t row = static_cast<std::size_t>(y / f) * static_cast<std::size_t>(g.width);
        for (std::int32_t bx = 0, x = 0; bx < g.width; ++bx) {
            const std::size_t cell = row + static_cast<std::size_t>(bx);
            for (const std::int32_t end = std::min(x + f, map.width); x < end; ++x) {
                g.map[cell] += weight(r[x]);
                g.focus[cell] += weight(d[x]);
                ++count[cell];
            }
        }
    }
    for (std::size_t i = 0; i < cells; ++i) {
        g.map[i] /= count[i];
        g.focus[i] /= count[i];
    }
    // Detail gathered over a neighbourhood, so that a sharp object's texture and edges count
    // alike, then over its 99th percentile (between the two values about it), at most 1.
    const std::int32_t side = std::min(g.width, g.height);
    boxMean(g.focus, g.width, g.height, std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(side / 64.0))));
    for (double& v : g.focus) v = std::max(v, 0.0);
    std::vector<double> sorted = g.focus;
    const double rank = 0.99 * static_cast<double>(cells - 1);
    const auto below = static_cast<std::size_t>(rank);
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(below), sorted.end());
    const double low = sorted[below];
    const double high = below + 1 < cells
                            ? *std::min_element(sorted.begin() + static_cast<std::ptrdiff_t>(below) + 1, sorted.end())
                            : low;
    const double top = std::max(low + (rank - static_cast<double>(below)) * (high - low), 1e-9);
    for (double& v : g.focus) v = std::min(v / top, 1.0);
}

// The grid's map times its focus (or the focus's square root, for the crop).
std::vector<double> weightsOf(const Grid& g, bool root) {
    std::vector<double> w(g.map.size());
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = g.map[i] * (root ? std::sqrt(g.focus[i]) : g.focus[i]);
    return w;
}

Status pictureDetail(const PictureView& picture, std::vector<double>& detail) noexcept {
    detail.clear();
    if (!withinSizeRule(picture.width, picture.height)) return Status::UnsupportedSize;
    const std::size_t n = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
    if (n > 0 && (picture.pixels == nullptr || picture.stride < static_cast<std::size_t>(picture.width)))
        return Status::SizeMismatch;
    const std::int32_t width = picture.width, height = picture.height;
    try {
        if (n == 0) return Status::Ok;
        detail.resize(n);
        // Three rows of gray and of their sums across three (edges repeated), rolling down.
        const std::size_t w = static_cast<std::size_t>(width);
        std::vector<double> gray(3 * w), across(3 * w);
        const auto load = [&](std::int32_t y) {
            const std::size_t slot = static_cast<std::size_t>(y % 3) * w;
            const std::uint32_t* row = picture.pixels + static_cast<std::size_t>(y) * picture.stride;
            double* g = gray.data() + slot;
            for (std::size_t x = 0; x < w; ++x) {
                const std::uint32_t p = row[x];
                g[x] = 0.299 * ((p >> 16) & 0xFF) + 0.587 * ((p >> 8) & 0xFF) + 0.114 * (p & 0xFF);
            }
            double* a = across.data() + slot;
            for (std::size_t x = 0; x < w; ++x) a[x] = g[x > 0 ? x - 1 : 0] + g[x] + g[x + 1 < w ? x + 1 : w - 1];
        };
        load(0);
        if (height > 1) load(1);
        for (std::int32_t y = 0; y < height; ++y) {
            const double* above = across.data() + static_cast<std::size_t>(std::max(y - 1, 0) % 3) * w;
            const double* here = across.data() + static_cast<std::size_t>(y % 3) * w;
            const double* below = across.data() + static_cast<std::size_t>(std::min(y + 1, height - 1) % 3) * w;
            const double* g = gray.data() + static_cast<std::size_t>(y % 3) * w;
            double* out = detail.data() + static_cast<std::size_t>(y) * w;
            for (std::size_t x = 0; x < w; ++x) out[x] = std::fabs(g[x] - (above[x] + here[x] + below[x]) / 9);
            if (y + 2 < height) load(y + 2);  // into the slot of row y - 1, no longer needed
        }
    } catch (const std::bad_alloc&) {
        detail.clear();
        return Status::OutOfMemory;
    }
    return Status::Ok;
}

}  // namespace orlivane
