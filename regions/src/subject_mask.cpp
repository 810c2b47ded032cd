#include "orlivane/subject.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "map_values.h"
#include "plane_shapes.h"
#include "subject_grid.h"

namespace orlivane {

namespace {

// The cleaned mask (0/1) and its parts' labels.
struct Parts {
    std::vector<std::uint8_t> mask;
    std::vector<std::int32_t> labels;
    std::int32_t count = 0;
};

void subjectParts(const std::vector<double>& w, std::int32_t width, std::int32_t height, Parts& parts) {
    const std::size_t n = w.size();
    const std::int32_t side = std::min(width, height);
    std::vector<double> smooth = w;
    boxMean(smooth, width, height, std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(side * 0.02))));
    double sum = 0;
    for (const double v : smooth) sum += v;
    const double level = 1.5 * sum / static_cast<double>(n);
    std::vector<std::uint8_t>& m = parts.mask;
    m.resize(n);
    for (std::size_t i = 0; i < n; ++i) m[i] = smooth[i] > level;
    const std::int32_t k = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(side * 0.01)));
    squareFilter(m, width, height, k, true);  // opening: specks and threads go
    squareFilter(m, width, height, k, false);
    squareFilter(m, width, height, k, false);  // closing: gaps within a part close
    squareFilter(m, width, height, k, true);
    // Holes: parts of the background (by side) that touch no edge of the picture.
    std::vector<std::int32_t> background;
    const std::int32_t holes = components(m, width, height, 0, false, background);
    std::vector<std::uint8_t> open(static_cast<std::size_t>(holes), 0);
    for (std::int32_t x = 0; x < width; ++x)
        for (const std::int32_t y : {0, height - 1})
            if (background[at(x, y, width)] >= 0) open[static_cast<std::size_t>(background[at(x, y, width)])] = 1;
    for (std::int32_t y = 0; y < height; ++y)
        for (const std::int32_t x : {0, width - 1})
            if (background[at(x, y, width)] >= 0) open[static_cast<std::size_t>(background[at(x, y, width)])] = 1;
    for (std::size_t i = 0; i < n; ++i)
        if (background[i] >= 0 && !open[static_cast<std::size_t>(background[i])]) m[i] = 1;
    // Parts too small to be a subject.
    parts.count = components(m, width, height, 1, true, parts.labels);
    std::vector<std::int64_t> pixels(static_cast<std::size_t>(parts.count), 0);
    for (const std::int32_t l : parts.labels)
        if (l >= 0) ++pixels[static_cast<std::size_t>(l)];
    const auto smallest = static_cast<std::int64_t>(std::ceil(0.005 * static_cast<double>(n)));
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t l = parts.labels[i];
        if (l >= 0 && pixels[static_cast<std::size_t>(l)] < smallest) {
            m[i] = 0;
            parts.labels[i] = -1;
        }
    }
}

// The cleaned parts of the grid, and for each of the map's pixels its cell.
struct GridParts {
    Grid grid;
    Parts parts;
    std::size_t cellOf(std::int32_t x, std::int32_t y) const {
        return at(x / grid.factor, y / grid.factor, grid.width);
    }
};

void gridParts(const MapView& map, const MapView& detail, GridParts& out) {
    buildGrid(map, detail, out.grid);
    subjectParts(weightsOf(out.grid, false), out.grid.width, out.grid.height, out.parts);
}

void maskOfParts(const GridParts& g, std::int32_t width, std::int32_t height, std::uint8_t* mask) {
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) mask[at(x, y, width)] = g.parts.mask[g.cellOf(x, y)] ? 255 : 0;
}

}  // namespace

Status subjectMask(const MapView& map, const MapView& detail, std::uint8_t* mask, std::size_t maskSize) noexcept {
    std::size_t n = 0;
    const Status size = checkPair(map, detail, n);
    if (size != Status::Ok) return size;
    if (n == 0) return Status::Ok;
    if (mask == nullptr || maskSize < n) return Status::SizeMismatch;
    try {
        GridParts g;
        gridParts(map, detail, g);
        maskOfParts(g, map.width, map.height, mask);
    } catch (const std::bad_alloc&) {
        return Status::OutOfMemory;
    }
    return Status::Ok;
}

Status subjectRegions(const MapView& map, const MapView& detail, std::size_t limit, std::vector<Region>& regions,
                      std::uint8_t* mask, std::size_t maskSize) noexcept {
    regions.clear();
    std::size_t n = 0;
    const Status size = checkPair(map, detail, n);
    if (size != Status::Ok) return size;
    if (n == 0) return Status::Ok;
    if (mask != nullptr && maskSize < n) return Status::SizeMismatch;
    const std::int32_t width = map.width, height = map.height;
    try {
        GridParts g;
        gridParts(map, detail, g);
        if (mask != nullptr) maskOfParts(g, width, height, mask);
        const std::vector<double> w = weightsOf(g.grid, false);
        const Parts& parts = g.parts;
        struct Sums {
            std::int32_t minX = 0, minY = 0, maxX = -1, maxY = -1;
            std::int64_t pixels = 0;
            double held = 0, saliency = 0, sx = 0, sy = 0;
        };
        std::vector<Sums> sums(static_cast<std::size_t>(parts.count));
        for (std::int32_t y = 0; y < height; ++y) {
            const double* r = map.values + static_cast<std::size_t>(y) * map.stride;
            for (std::int32_t x = 0; x < width; ++x) {
                const std::size_t cell = g.cellOf(x, y);
                const std::int32_t l = parts.labels[cell];
                if (l < 0) continue;
                Sums& s = sums[static_cast<std::size_t>(l)];
                if (s.pixels == 0) {
                    s.minX = s.maxX = x;
                    s.minY = y;
                }
                s.minX = std::min(s.minX, x);
                s.maxX = std::max(s.maxX, x);
                s.maxY = y;
                ++s.pixels;
                s.held += w[cell];
                s.saliency += weight(r[x]);
                s.sx += x + 0.5;
                s.sy += y + 0.5;
            }
        }
        // Labels are numbered by their first pixels, so the index breaks ties in row-major order.
        std::vector<std::pair<double, std::size_t>> ranked;
        for (std::size_t i = 0; i < sums.size(); ++i) {
            const Sums& s = sums[i];
            if (s.pixels == 0) continue;
            const double box = static_cast<double>(s.maxX - s.minX + 1) * static_cast<double>(s.maxY - s.minY + 1);
            ranked.emplace_back(s.held * std::sqrt(static_cast<double>(s.pixels) / box), i);
        }
        std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first > b.first : a.second < b.second;
        });
        if (ranked.size() > limit) ranked.resize(limit);
        for (const auto& [rank, i] : ranked) {
            const Sums& s = sums[i];
            Region region;
            region.x = s.minX;
            region.y = s.minY;
            region.width = s.maxX - s.minX + 1;
            region.height = s.maxY - s.minY + 1;
            region.pixels = s.pixels;
            region.saliencySum = s.saliency;
            region.meanSaliency = s.saliency / static_cast<double>(s.pixels);
            region.centroid = {s.sx / static_cast<double>(s.pixels), s.sy / static_cast<double>(s.pixels)};
            regions.push_back(region);
        }
    } catch (const std::bad_alloc&) {
        regions.clear();
        return Status::OutOfMemory;
    }
    return Status::Ok;
}

}  // namespace orlivane
