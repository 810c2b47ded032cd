#include "orlivane/subject.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numeric>
#include <unordered_map>

#include "map_values.h"
#include "plane_shapes.h"
#include "subject_grid.h"
#include "window_placement.h"

namespace orlivane {

namespace {

// exp(x) for x in [-2, 0] by its series, a fixed number of terms: only additions,
// multiplications and divisions, rounded alike on every machine and in WebAssembly, where
// the libraries' exp need not agree to the last bit.
double seriesExp(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k <= 30; ++k) {
        term = term * x / k;
        sum += term;
    }
    return sum;
}

// The prior along one side: a Gaussian of `spread` times the side about its middle.
static_assert(kCentrePrior >= 0.25 && kFocusPrior >= 0.25, "seriesExp is taken over [-2, 0] only");
std::vector<double> priorAlong(std::int32_t n, double spread) {
    std::vector<double> p(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
        const double u = ((i + 0.5) / n - 0.5) / spread;
        p[static_cast<std::size_t>(i)] = seriesExp(-0.5 * (u * u));
    }
    return p;
}

// The crop's own weights (the mask keeps weightsOf's): the map times the focus's square root,
// times the centre prior, so that a window leaves the middle only for weight well aside.
struct Weights {
    std::int32_t width = 0, height = 0;
    std::vector<double> table;  // summed-area, (width + 1) x (height + 1), a zero row and column first
    double total = 0, cx = 0, cy = 0;

    Weights(const Grid& g, double prior) : width(g.width), height(g.height) {
        const std::vector<double> gx = priorAlong(width, prior), gy = priorAlong(height, prior);
        const std::size_t tw = static_cast<std::size_t>(width) + 1;
        table.assign(tw * (static_cast<std::size_t>(height) + 1), 0.0);
        double sx = 0, sy = 0;
        for (std::int32_t y = 0; y < height; ++y) {
            double along = 0;
            for (std::int32_t x = 0; x < width; ++x) {
                // weightsOf's value, taken as the table is built rather than from a plane of them.
                const std::size_t i = at(x, y, width);
                const double w = g.map[i] * std::sqrt(g.focus[i]);
                const double v = w * gy[static_cast<std::size_t>(y)] * gx[static_cast<std::size_t>(x)];
                along += v;
                table[static_cast<std::size_t>(y + 1) * tw + static_cast<std::size_t>(x) + 1] =
                    table[static_cast<std::size_t>(y) * tw + static_cast<std::size_t>(x) + 1] + along;
                total += v;
                sx += v * (x + 0.5);
                sy += v * (y + 0.5);
            }
        }
        if (total > 0) {
            cx = sx / total;
            cy = sy / total;
        }
    }

    double sum(std::int32_t x, std::int32_t y, std::int32_t sw, std::int32_t sh) const {
        const std::size_t tw = static_cast<std::size_t>(width) + 1;
        const double* top = table.data() + static_cast<std::size_t>(y) * tw;
        const double* bottom = top + static_cast<std::size_t>(sh) * tw;
        return bottom[x + sw] - top[x + sw] - bottom[x] + top[x];
    }
};

// Every cw x ch window's score: its weight less the penalty for cutting through weight at its
// edges. With no weight at all, every score is 0 and the centre window is the choice.
struct Windows {
    std::int32_t cw = 0, ch = 0, nx = 0, ny = 0;
    std::vector<double> score;
    double best = 0;
    std::size_t chosen = 0;  // row-major place of the decision's window
};

Windows scoreWindows(const Weights& t, std::int32_t cw, std::int32_t ch) {
    Windows s;
    s.cw = cw;
    s.ch = ch;
    s.nx = t.width - cw + 1;
    s.ny = t.height - ch + 1;
    s.score.assign(static_cast<std::size_t>(s.nx) * static_cast<std::size_t>(s.ny), 0.0);
    if (!(t.total > 0)) {
        s.chosen = at((t.width - cw) / 2, (t.height - ch) / 2, s.nx);
        return s;
    }
    const std::int32_t band = std::min(
        {std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(std::min(t.width, t.height) / 100.0))), cw,
         ch});
    double most = 0;
    for (std::int32_t y = 0; y < s.ny; ++y)
        for (std::int32_t x = 0; x < s.nx; ++x) most = std::max(most, t.sum(x, y, cw, ch));
    const double mean = t.total / (static_cast<double>(t.width) * static_cast<double>(t.height));
    const double perUnitEdge = kEdgeCutPenalty * most / mean / 4;
    s.best = -1e300;
    for (std::int32_t y = 0; y < s.ny; ++y)
        for (std::int32_t x = 0; x < s.nx; ++x) {
            const double sides =
                (t.sum(x, y, band, ch) + t.sum(x + cw - band, y, band, ch)) / (band * static_cast<double>(ch)) +
                (t.sum(x, y, cw, band) + t.sum(x, y + ch - band, cw, band)) / (band * static_cast<double>(cw));
            const double v = t.sum(x, y, cw, ch) - perUnitEdge * sides;
            s.score[at(x, y, s.nx)] = v;
            s.best = std::max(s.best, v);
        }
    // Of the windows within kSubjectTiePercent of the best, the one nearest the centroid.
    const double enough = s.best - std::fabs(s.best) * (kSubjectTiePercent / 100.0);
    const double tx = t.cx - cw / 2.0, ty = t.cy - ch / 2.0;
    bool found = false;
    double nearest = 0;
    for (std::int32_t y = 0; y < s.ny; ++y)
        for (std::int32_t x = 0; x < s.nx; ++x) {
            if (s.score[at(x, y, s.nx)] < enough) continue;
            const double d = (x - tx) * (x - tx) + (y - ty) * (y - ty);
            if (!found || d < nearest) {
                found = true;
                nearest = d;
                s.chosen = at(x, y, s.nx);
            }
        }
    return s;
}

// A window asked of the picture: its size there and on the grid.
struct Ask {
    std::int32_t width = 0, height = 0;          // on the picture
    std::int32_t gridWidth = 0, gridHeight = 0;  // on the grid
};

Ask askOf(const Grid& g, std::int32_t pictureWidth, std::int32_t pictureHeight, std::int32_t cropWidth,
          std::int32_t cropHeight, bool byAspect, double scale) {
    Ask a;
    if (byAspect) {
        const Crop window = aspectWindow(pictureWidth, pictureHeight, cropWidth, cropHeight);
        a.width = window.width;
        a.height = window.height;
    } else {
        a.width = std::min(cropWidth, pictureWidth);
        a.height = std::min(cropHeight, pictureHeight);
    }
    if (scale == 1 && byAspect) {
        // The largest window of the aspect on the grid, as the map's own crops take it.
        const Crop onGrid = aspectWindow(g.width, g.height, cropWidth, cropHeight);
        a.gridWidth = onGrid.width;
        a.gridHeight = onGrid.height;
        return a;
    }
    if (scale != 1) {
        a.width = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(a.width * scale)));
        a.height = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(a.height * scale)));
    }
    a.gridWidth = std::min(sideOnMap(a.width, pictureWidth, g.width), g.width);
    a.gridHeight = std::min(sideOnMap(a.height, pictureHeight, g.height), g.height);
    return a;
}

Crop onPicture(const Grid& g, const Windows& s, std::size_t i, const Ask& a, std::int32_t pictureWidth,
               std::int32_t pictureHeight) {
    const Crop onGrid{static_cast<std::int32_t>(i % static_cast<std::size_t>(s.nx)),
                      static_cast<std::int32_t>(i / static_cast<std::size_t>(s.nx)), s.cw, s.ch};
    return placedOnPicture(onGrid, g.width, g.height, pictureWidth, pictureHeight, a.width, a.height);
}

double overlapShare(const Crop& a, const Crop& b) {
    const double iw = std::max(0, std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x));
    const double ih = std::max(0, std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y));
    return iw * ih / (static_cast<double>(a.width) * a.height);
}

bool validAsk(std::int32_t pictureWidth, std::int32_t pictureHeight, std::int32_t cropWidth, std::int32_t cropHeight) {
    return cropWidth >= 1 && cropHeight >= 1 && pictureWidth >= 1 && pictureHeight >= 1;
}

// The ranked crops: the decision at the scale chosen, then the best windows of that size
// that share with none before more than kMaxCropOverlap of their area or weight.
Status rankedCrops(const SubjectGrid& prepared, std::int32_t pictureWidth, std::int32_t pictureHeight,
                   std::int32_t cropWidth, std::int32_t cropHeight, bool byAspect, double minScale, std::size_t count,
                   std::vector<ScoredCrop>& crops) noexcept {
    crops.clear();
    if (prepared.pairStatus() != Status::Ok) return prepared.pairStatus();
    if (prepared.cells() == 0 || count == 0 || !validAsk(pictureWidth, pictureHeight, cropWidth, cropHeight) ||
        !(minScale > 0 && minScale <= 1))
        return Status::UnsupportedSize;
    if (prepared.grid() == nullptr) return Status::OutOfMemory;
    try {
        const Grid& g = *prepared.grid();
        const Weights t(g, kCentrePrior);
        Ask ask = askOf(g, pictureWidth, pictureHeight, cropWidth, cropHeight, byAspect, 1);
        Windows s = scoreWindows(t, ask.gridWidth, ask.gridHeight);
        // A tighter window where the subject fits it: the smallest scale whose decision keeps
        // kTighterKeeps of the weight the full window's decision holds.
        const auto held = [&](const Windows& w) {
            return t.sum(static_cast<std::int32_t>(w.chosen % static_cast<std::size_t>(w.nx)),
                         static_cast<std::int32_t>(w.chosen / static_cast<std::size_t>(w.nx)), w.cw, w.ch);
        };
        const double full = held(s);
        for (std::int32_t k = 1; minScale < 1 && full > 0; ++k) {
            const double scale = std::max(minScale, 1 - k * kCropScaleStep);
            const Ask smaller = askOf(g, pictureWidth, pictureHeight, cropWidth, cropHeight, byAspect, scale);
            if (smaller.gridWidth != s.cw || smaller.gridHeight != s.ch) {
                Windows tighter = scoreWindows(t, smaller.gridWidth, smaller.gridHeight);
                if (held(tighter) < kTighterKeeps * full) break;
                s = std::move(tighter);
            }
            ask = smaller;
            if (scale == minScale) break;
        }
        const double unit = t.total > 0 ? t.total : 1;
        // Sums from the summed-area table carry rounding of the order of the total's last bits.
        const double noise = 1e-12 * unit;
        crops.push_back({onPicture(g, s, s.chosen, ask, pictureWidth, pictureHeight), s.best / unit});
        if (count == 1) return Status::Ok;
        // Later crops: by score, each apart from every one before in area and in weight, so
        // that a window shifted along the same subject is not offered as another choice.
        // Windows meet on the picture only in neighbouring cells of their size there, and
        // share weight on the grid only in neighbouring cells of their size on the grid: the
        // crops taken are kept by both cells, which keeps a large count of small windows
        // linear.
        struct Taken {
            Crop onGrid, onPicture;
        };
        std::vector<Taken> taken;
        const std::int32_t cellsX = s.nx / s.cw + 1, cellsY = s.ny / s.ch + 1;
        std::vector<std::vector<std::size_t>> gridCells(static_cast<std::size_t>(cellsX) *
                                                        static_cast<std::size_t>(cellsY));
        std::unordered_map<std::uint64_t, std::vector<std::size_t>> pictureCells;
        const auto pictureCell = [&](std::int64_t x, std::int64_t y) {
            return static_cast<std::uint64_t>(y) * (static_cast<std::uint64_t>(pictureWidth) + 1) +
                   static_cast<std::uint64_t>(x);
        };
        const auto gridWindow = [&](std::size_t i) {
            return Crop{static_cast<std::int32_t>(i % static_cast<std::size_t>(s.nx)),
                        static_cast<std::int32_t>(i / static_cast<std::size_t>(s.nx)), s.cw, s.ch};
        };
        const auto take = [&](const Crop& onGrid, const Crop& c) {
            gridCells[at(onGrid.x / s.cw, onGrid.y / s.ch, cellsX)].push_back(taken.size());
            pictureCells[pictureCell(c.x / c.width, c.y / c.height)].push_back(taken.size());
            taken.push_back({onGrid, c});
        };
        take(gridWindow(s.chosen), crops.front().crop);
        std::vector<std::size_t> order(s.score.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return s.score[a] > s.score[b]; });
        for (const std::size_t i : order) {
            if (crops.size() == count) break;
            const Crop g0 = gridWindow(i);
            const Crop c = onPicture(g, s, i, ask, pictureWidth, pictureHeight);
            const double own = std::max(0.0, t.sum(g0.x, g0.y, g0.width, g0.height));
            const auto apartFrom = [&](std::size_t k) {
                const Taken& e = taken[k];
                if (overlapShare(c, e.onPicture) > kMaxCropOverlap) return false;
                const std::int32_t x0 = std::max(g0.x, e.onGrid.x), y0 = std::max(g0.y, e.onGrid.y);
                const std::int32_t x1 = std::min(g0.x + g0.width, e.onGrid.x + e.onGrid.width);
                const std::int32_t y1 = std::min(g0.y + g0.height, e.onGrid.y + e.onGrid.height);
                const double shared = x1 > x0 && y1 > y0 ? t.sum(x0, y0, x1 - x0, y1 - y0) : 0.0;
                return shared <= kMaxCropOverlap * own + noise;
            };
            bool apart = true;
            const std::int32_t gx = g0.x / s.cw, gy = g0.y / s.ch;
            for (std::int32_t y = std::max(0, gy - 1); apart && y <= std::min(cellsY - 1, gy + 1); ++y)
                for (std::int32_t x = std::max(0, gx - 1); apart && x <= std::min(cellsX - 1, gx + 1); ++x) {
                    const std::vector<std::size_t>& cell = gridCells[at(x, y, cellsX)];
                    apart = std::all_of(cell.begin(), cell.end(), apartFrom);
                }
            const std::int64_t px = c.x / c.width, py = c.y / c.height;
            for (std::int64_t y = std::max<std::int64_t>(0, py - 1); apart && y <= py + 1; ++y)
                for (std::int64_t x = std::max<std::int64_t>(0, px - 1); apart && x <= px + 1; ++x) {
                    const auto cell = pictureCells.find(pictureCell(x, y));
                    if (cell != pictureCells.end())
                        apart = std::all_of(cell->second.begin(), cell->second.end(), apartFrom);
                }
            if (!apart) continue;
            crops.push_back({c, std::min(s.score[i], s.best) / unit});
            take(g0, c);
        }
    } catch (const std::bad_alloc&) {
        crops.clear();
        return Status::OutOfMemory;
    }
    return Status::Ok;
}

Status firstCrop(const MapView& map, const MapView& detail, std::int32_t pictureWidth, std::int32_t pictureHeight,
                 std::int32_t cropWidth, std::int32_t cropHeight, bool byAspect, Crop& crop) noexcept {
    SubjectGrid prepared;
    prepared.prepare(map, detail);
    std::vector<ScoredCrop> crops;
    const Status status =
        rankedCrops(prepared, pictureWidth, pictureHeight, cropWidth, cropHeight, byAspect, 1.0, 1, crops);
    if (status == Status::Ok) crop = crops.front().crop;
    return status;
}

}  // namespace

Status subjectCrop(const MapView& map, const MapView& detail, std::int32_t cropWidth, std::int32_t cropHeight,
                   Crop& crop) noexcept {
    return firstCrop(map, detail, map.width, map.height, cropWidth, cropHeight, false, crop);
}

Status subjectCropOfPicture(const MapView& map, const MapView& detail, std::int32_t pictureWidth,
                            std::int32_t pictureHeight, std::int32_t cropWidth, std::int32_t cropHeight,
                            Crop& crop) noexcept {
    return firstCrop(map, detail, pictureWidth, pictureHeight, cropWidth, cropHeight, false, crop);
}

Status subjectCropForAspectOfPicture(const MapView& map, const MapView& detail, std::int32_t pictureWidth,
                                     std::int32_t pictureHeight, std::int32_t aspectWidth, std::int32_t aspectHeight,
                                     Crop& crop) noexcept {
    return firstCrop(map, detail, pictureWidth, pictureHeight, aspectWidth, aspectHeight, true, crop);
}

Status subjectCrops(const MapView& map, const MapView& detail, std::int32_t pictureWidth, std::int32_t pictureHeight,
                    const WindowSpec& window, double minScale, std::size_t count,
                    std::vector<ScoredCrop>& crops) noexcept {
    SubjectGrid prepared;
    prepared.prepare(map, detail);
    return subjectCrops(prepared, pictureWidth, pictureHeight, window, minScale, count, crops);
}

Status subjectCrops(const SubjectGrid& grid, std::int32_t pictureWidth, std::int32_t pictureHeight,
                    const WindowSpec& window, double minScale, std::size_t count,
                    std::vector<ScoredCrop>& crops) noexcept {
    return rankedCrops(grid, pictureWidth, pictureHeight, window.width, window.height, window.byAspect, minScale, count,
                       crops);
}

Status subjectFocus(const MapView& map, const MapView& detail, Point& point) noexcept {
    SubjectGrid prepared;
    prepared.prepare(map, detail);
    return subjectFocus(prepared, point);
}

Status subjectFocus(const SubjectGrid& prepared, Point& point) noexcept {
    if (prepared.pairStatus() != Status::Ok) return prepared.pairStatus();
    if (prepared.cells() == 0) return Status::UnsupportedSize;
    if (prepared.grid() == nullptr) return Status::OutOfMemory;
    const MapView& map = prepared.map();
    try {
        const Grid& g = *prepared.grid();
        const Weights t(g, kFocusPrior);
        if (!(t.total > 0)) {
            point = {map.width / 2.0, map.height / 2.0};
            return Status::Ok;
        }
        const std::int32_t side = std::max<std::int32_t>(
            1, static_cast<std::int32_t>(std::lround(std::min(g.width, g.height) * kFocusWindowShare)));
        const Windows s = scoreWindows(t, side, side);
        // The centre unless the subject's window clearly beats it: a point off the subject
        // costs more than one on it but off centre gains.
        const std::size_t centre = at((g.width - side) / 2, (g.height - side) / 2, s.nx);
        const std::size_t chosen = s.best - s.score[centre] <= kFocusCentreGain * std::fabs(s.best) ? centre : s.chosen;
        const double x = static_cast<double>(chosen % static_cast<std::size_t>(s.nx)) + side / 2.0;
        const double y = static_cast<double>(chosen / static_cast<std::size_t>(s.nx)) + side / 2.0;
        point = {x / g.width * map.width, y / g.height * map.height};
    } catch (const std::bad_alloc&) {
        return Status::OutOfMemory;
    }
    return Status::Ok;
}

}  // namespace orlivane
