#include "orlivane/subject.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "map_values.h"
#include "plane_shapes.h"
#include "subject_grid.h"

namespace orlivane {

namespace {

// The mask's settings, as shares of the grid's shorter side unless said otherwise. Chosen on
// one half of the labelled photographs and reported on the other, then the other way round
// (bench/peers/subject_search.py; bench/README.md, "Crop and subject quality").
constexpr double kCentreSpread = 0.2;  // the centre prior's deviation, a share of each side
constexpr double kSmoothing = 0.005;   // the box mean's reach before the level
constexpr double kLevel = 1.0;         // times the smoothed weights' mean
constexpr double kOpening = 0.01;
constexpr double kClosing = 0.04;
constexpr double kSmallestPart = 0.005;  // a share of the grid's cells
constexpr double kMergeReach = 0.15;     // parts this close (each way) are fragments of one object

std::int32_t reach(std::int32_t side, double share) {
    return share > 0 ? std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(side * share))) : 0;
}

// exp(-t) for t >= 0 from the four operations alone, so that every machine gives the same
// bits (a library's exp may differ in its last): the series of exp(-t / 1024), squared ten times.
double decay(double t) {
    const double x = -t / 1024;
    double e = 1 + x * (1 + x / 2 * (1 + x / 3 * (1 + x / 4 * (1 + x / 5))));
    for (int i = 0; i < 10; ++i) e *= e;
    return e;
}

// The profile of the centre prior across n cells.
std::vector<double> centreProfile(std::int32_t n) {
    std::vector<double> g(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
        const double d = (i + 0.5) / n - 0.5;
        g[static_cast<std::size_t>(i)] = decay(d * d / (2 * kCentreSpread * kCentreSpread));
    }
    return g;
}

// The grid's weights as the mask reads them: the map times what is in focus, times a prior
// for the centre, where people put what they photograph.
std::vector<double> maskWeights(const Grid& g) {
    std::vector<double> w = weightsOf(g, false);
    const std::vector<double> across = centreProfile(g.width), down = centreProfile(g.height);
    for (std::int32_t y = 0; y < g.height; ++y)
        for (std::int32_t x = 0; x < g.width; ++x)
            w[at(x, y, g.width)] *= across[static_cast<std::size_t>(x)] * down[static_cast<std::size_t>(y)];
    return w;
}

// The cleaned mask's parts (0/1, and the label of each cell's object, -1 outside), objects
// numbered in the order their first cells come.
struct Parts {
    std::vector<std::uint8_t> mask;
    std::vector<std::int32_t> labels;
    std::int32_t count = 0;
};

// Holes: parts of the background (joined by side) that touch no edge of the picture.
// `labels` is scratch.
void fillHoles(std::vector<std::uint8_t>& m, std::int32_t width, std::int32_t height,
               std::vector<std::int32_t>& labels) {
    const std::int32_t holes = components(m, width, height, 0, false, labels);
    std::vector<std::uint8_t> open(static_cast<std::size_t>(holes), 0);
    for (std::int32_t x = 0; x < width; ++x)
        for (const std::int32_t y : {0, height - 1})
            if (labels[at(x, y, width)] >= 0) open[static_cast<std::size_t>(labels[at(x, y, width)])] = 1;
    for (std::int32_t y = 0; y < height; ++y)
        for (const std::int32_t x : {0, width - 1})
            if (labels[at(x, y, width)] >= 0) open[static_cast<std::size_t>(labels[at(x, y, width)])] = 1;
    for (std::size_t i = 0; i < m.size(); ++i)
        if (labels[i] >= 0 && !open[static_cast<std::size_t>(labels[i])]) m[i] = 1;
}

// The weights are smoothed in place.
void subjectParts(std::vector<double>& w, std::int32_t width, std::int32_t height, Parts& parts) {
    const std::size_t n = w.size();
    const std::int32_t side = std::min(width, height);
    boxMean(w, width, height, reach(side, kSmoothing));
    double sum = 0;
    for (const double v : w) sum += v;
    const double level = kLevel * sum / static_cast<double>(n);
    std::vector<std::uint8_t>& m = parts.mask;
    m.resize(n);
    for (std::size_t i = 0; i < n; ++i) m[i] = w[i] > level;
    const std::int32_t opening = reach(side, kOpening), closing = reach(side, kClosing);
    if (opening > 0) {  // specks and threads go
        squareFilter(m, width, height, opening, true);
        squareFilter(m, width, height, opening, false);
    }
    if (closing > 0) {  // gaps within a part close
        squareFilter(m, width, height, closing, false);
        squareFilter(m, width, height, closing, true);
    }
    std::vector<std::int32_t>& labels = parts.labels;
    fillHoles(m, width, height, labels);
    // Parts too small to be a subject.
    const std::int32_t count = components(m, width, height, 1, true, labels);
    std::vector<std::int64_t> cells(static_cast<std::size_t>(count), 0);
    for (const std::int32_t l : labels)
        if (l >= 0) ++cells[static_cast<std::size_t>(l)];
    const auto smallest = static_cast<std::int64_t>(std::ceil(kSmallestPart * static_cast<double>(n)));
    for (std::size_t i = 0; i < n; ++i)
        if (labels[i] >= 0 && cells[static_cast<std::size_t>(labels[i])] < smallest) m[i] = 0;
    // Fragments of one object: the parts a dilation joins, numbered again by their first cells.
    std::vector<std::uint8_t> grown = m;
    const std::int32_t merge = reach(side, kMergeReach);
    if (merge > 0) squareFilter(grown, width, height, merge, false);
    std::vector<std::int32_t> number(static_cast<std::size_t>(components(grown, width, height, 1, true, labels)), -1);
    parts.count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!m[i]) {
            labels[i] = -1;
            continue;
        }
        std::int32_t& k = number[static_cast<std::size_t>(labels[i])];
        if (k < 0) k = parts.count++;
        labels[i] = k;
    }
}

// The map's pixels of each object: box, sums, and what it holds of the weights.
struct Sums {
    std::int32_t minX = 0, minY = 0, maxX = -1, maxY = -1;
    std::int64_t pixels = 0;
    double held = 0, saliency = 0, sx = 0, sy = 0;
};

// The objects of the map, ranked.
struct Decided {
    const Grid* grid = nullptr;
    Parts parts;
    std::vector<Sums> sums;
    std::vector<std::size_t> ranked;  // first the subject
};

void decide(const SubjectGrid& prepared, Decided& d) {
    const MapView& map = prepared.map();
    d.grid = prepared.grid();
    const Grid& g = *d.grid;
    std::vector<double> w = maskWeights(g);
    subjectParts(w, g.width, g.height, d.parts);
    d.sums.assign(static_cast<std::size_t>(d.parts.count), Sums{});
    // Row by row, a block's run of pixels at a time: the background's runs are skipped whole,
    // and each object's pixels still come in row-major order.
    const std::int32_t f = g.factor;
    for (std::int32_t y = 0; y < map.height; ++y) {
        const double* r = map.values + static_cast<std::size_t>(y) * map.stride;
        const std::size_t row = at(0, y / f, g.width);
        for (std::int32_t bx = 0; bx < g.width; ++bx) {
            const std::int32_t l = d.parts.labels[row + static_cast<std::size_t>(bx)];
            if (l < 0) continue;
            const std::size_t cell = row + static_cast<std::size_t>(bx);
            const double held = g.map[cell] * g.focus[cell];  // as weightsOf, without the prior
            const std::int32_t x0 = bx * f, x1 = std::min(x0 + f, map.width);
            Sums& s = d.sums[static_cast<std::size_t>(l)];
            if (s.pixels == 0) {
                s.minX = s.maxX = x0;
                s.minY = y;
            }
            s.minX = std::min(s.minX, x0);
            s.maxX = std::max(s.maxX, x1 - 1);
            s.maxY = y;
            s.pixels += x1 - x0;
            for (std::int32_t x = x0; x < x1; ++x) {
                s.held += held;
                s.saliency += weight(r[x]);
                s.sx += x + 0.5;
            }
            s.sy += (x1 - x0) * (y + 0.5);
        }
    }
    // Objects are numbered by their first cells, so the number breaks ties in row-major order.
    for (std::size_t i = 0; i < d.sums.size(); ++i) d.ranked.push_back(i);
    std::stable_sort(d.ranked.begin(), d.ranked.end(),
                     [&](std::size_t a, std::size_t b) { return d.sums[a].held > d.sums[b].held; });
}

void maskOf(const Decided& d, std::int32_t width, std::int32_t height, std::uint8_t* mask) {
    // A row of blocks is spread across once, then copied to each of its rows.
    const std::int32_t f = d.grid->factor;
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint8_t* out = mask + at(0, y, width);
        if (y % f != 0) {
            std::copy(out - width, out, out);
            continue;
        }
        const std::uint8_t* cells = d.parts.mask.data() + at(0, y / f, d.grid->width);
        for (std::int32_t x = 0, bx = 0, left = f; x < width; ++x) {
            out[x] = cells[bx] ? 255 : 0;
            if (--left == 0) {
                ++bx;
                left = f;
            }
        }
    }
}

}  // namespace

Status subjectMask(const MapView& map, const MapView& detail, std::uint8_t* mask, std::size_t maskSize) noexcept {
    SubjectGrid prepared;
    prepared.prepare(map, detail);
    return subjectMask(prepared, mask, maskSize);
}

Status subjectMask(const SubjectGrid& prepared, std::uint8_t* mask, std::size_t maskSize) noexcept {
    if (prepared.pairStatus() != Status::Ok) return prepared.pairStatus();
    const std::size_t n = prepared.cells();
    if (n == 0) return Status::Ok;
    if (mask == nullptr || maskSize < n) return Status::SizeMismatch;
    if (prepared.grid() == nullptr) return Status::OutOfMemory;
    const MapView& map = prepared.map();
    try {
        Decided d;
        decide(prepared, d);
        maskOf(d, map.width, map.height, mask);
    } catch (const std::bad_alloc&) {
        return Status::OutOfMemory;
    }
    return Status::Ok;
}

Status subjectRegions(const MapView& map, const MapView& detail, std::size_t limit, std::vector<Region>& regions,
                      std::uint8_t* mask, std::size_t maskSize) noexcept {
    regions.clear();
    SubjectGrid prepared;
    prepared.prepare(map, detail);
    return subjectRegions(prepared, limit, regions, mask, maskSize);
}

Status subjectRegions(const SubjectGrid& prepared, std::size_t limit, std::vector<Region>& regions, std::uint8_t* mask,
                      std::size_t maskSize) noexcept {
    regions.clear();
    if (prepared.pairStatus() != Status::Ok) return prepared.pairStatus();
    const std::size_t n = prepared.cells();
    if (n == 0) return Status::Ok;
    if (mask != nullptr && maskSize < n) return Status::SizeMismatch;
    if (prepared.grid() == nullptr) return Status::OutOfMemory;
    const MapView& map = prepared.map();
    try {
        Decided d;
        decide(prepared, d);
        if (mask != nullptr) maskOf(d, map.width, map.height, mask);
        for (const std::size_t i : d.ranked) {
            if (regions.size() == limit) break;
            const Sums& s = d.sums[i];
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
