#include "subject_grid.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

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

namespace {

// A grid of blocks for a width x height plane, its sums at 0.
void startGrid(std::int32_t width, std::int32_t height, Grid& g) {
    const std::int32_t longest = std::max(width, height);
    const std::int32_t f = std::max<std::int32_t>(1, (longest + kGridSide - 1) / kGridSide);
    g.factor = f;
    g.width = (width + f - 1) / f;
    g.height = (height + f - 1) / f;
    const std::size_t cells = static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.height);
    g.map.assign(cells, 0.0);
    g.focus.assign(cells, 0.0);
}

// Row y of a plane into its blocks' sums: each block's sum runs over its pixels in row-major
// order, as the rows come.
void addRow(const Grid& g, const double* values, std::int32_t y, std::int32_t width, std::vector<double>& sums) {
    const std::int32_t f = g.factor;
    double* cells = sums.data() + static_cast<std::size_t>(y / f) * static_cast<std::size_t>(g.width);
    for (std::int32_t bx = 0, x = 0; bx < g.width; ++bx) {
        double s = cells[bx];
        for (const std::int32_t end = std::min(x + f, width); x < end; ++x) s += weight(values[x]);
        cells[bx] = s;
    }
}

// Rows first .. end - 1 of pictureDetail's plane, in order, each to take(y, row).
template <class Take>
void detailRows(const PictureView& picture, std::int32_t first, std::int32_t end, Take take) {
    const std::int32_t width = picture.width, height = picture.height;
    // Three rows of gray and of their sums across three (edges repeated), rolling down.
    const std::size_t w = static_cast<std::size_t>(width);
    std::vector<double> gray(3 * w), across(3 * w), line(w);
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
    if (first > 0) load(first - 1);
    load(first);
    if (first + 1 < height) load(first + 1);
    for (std::int32_t y = first; y < end; ++y) {
        const double* above = across.data() + static_cast<std::size_t>(std::max(y - 1, 0) % 3) * w;
        const double* here = across.data() + static_cast<std::size_t>(y % 3) * w;
        const double* below = across.data() + static_cast<std::size_t>(std::min(y + 1, height - 1) % 3) * w;
        const double* g = gray.data() + static_cast<std::size_t>(y % 3) * w;
        for (std::size_t x = 0; x < w; ++x) line[x] = std::fabs(g[x] - (above[x] + here[x] + below[x]) / 9);
        take(y, line.data());
        if (y + 2 < height && y + 1 < end) load(y + 2);  // into the slot of row y - 1, no longer needed
    }
}

// band(first, end) for rows of a height-row plane, in bands of whole rows of blocks: a
// block's sum runs over its pixels in the same order whichever band takes it.
template <class Band>
void inBands(const Grid& g, std::int32_t height, const RowBands& bands, Band band) {
    const int ways = bands.run ? std::max(1, std::min(bands.ways, g.height)) : 1;
    if (ways == 1) return band(0, height);
    const auto rowOf = [&](int k) {
        return static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{g.height} * k / ways * g.factor, height));
    };
    std::vector<std::uint8_t> failed(static_cast<std::size_t>(ways), 0);
    bands.run(ways, [&](int k) {
        try {
            band(rowOf(k), rowOf(k + 1));
        } catch (const std::bad_alloc&) {
            failed[static_cast<std::size_t>(k)] = 1;
        }
    });
    if (std::find(failed.begin(), failed.end(), 1) != failed.end()) throw std::bad_alloc();
}

// As checkMap, for the picture the detail is taken from.
Status checkPicture(const PictureView& picture, std::size_t& n) {
    if (!withinSizeRule(picture.width, picture.height)) return Status::UnsupportedSize;
    n = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
    if (n > 0 && (picture.pixels == nullptr || picture.stride < static_cast<std::size_t>(picture.width)))
        return Status::SizeMismatch;
    return Status::Ok;
}

// The values of ranks `below` and below + 1 in increasing order (the first's twice at the
// end), as selecting in a sorted copy finds them. Values of 0 and more order as their bits:
// a count of each bucket of their top bits leaves only the one or two buckets that hold
// those ranks to select in, with no copy of the whole. A NaN takes the copy.
void ranks(const std::vector<double>& values, std::size_t below, double& low, double& high) {
    constexpr int kShift = 48;
    const auto keyOf = [](double v) {
        std::uint64_t bits = 0;
        if (v != 0) std::memcpy(&bits, &v, sizeof bits);  // -0 with 0
        return bits >> kShift;
    };
    std::vector<std::uint32_t> counts(std::size_t{1} << (64 - kShift), 0);
    bool ordered = true;
    for (const double v : values) {
        ordered = ordered && v >= 0;
        ++counts[keyOf(v)];
    }
    const bool last = below + 1 >= values.size();
    std::vector<double> picked;
    std::size_t offset = 0;
    if (ordered) {
        // The buckets of the two ranks, and the count before the first.
        std::size_t first = 0, before = 0;
        while (before + counts[first] <= below) before += counts[first++];
        std::size_t end = first, through = before;
        while (through + counts[end] <= (last ? below : below + 1)) through += counts[end++];
        offset = before;
        for (const double v : values) {
            const std::uint64_t k = keyOf(v);
            if (k >= first && k <= end) picked.push_back(v);
        }
    } else {
        picked = values;
    }
    const std::size_t at = below - offset;
    std::nth_element(picked.begin(), picked.begin() + static_cast<std::ptrdiff_t>(at), picked.end());
    low = picked[at];
    high = last ? low : *std::min_element(picked.begin() + static_cast<std::ptrdiff_t>(at) + 1, picked.end());
}

}  // namespace

void buildGrid(const MapView& map, const MapView& detail, Grid& g) {
    startGrid(map.width, map.height, g);
    for (std::int32_t y = 0; y < map.height; ++y) {
        addRow(g, map.values + static_cast<std::size_t>(y) * map.stride, y, map.width, g.map);
        addRow(g, detail.values + static_cast<std::size_t>(y) * detail.stride, y, map.width, g.focus);
    }
    finishGrid(map.width, map.height, g);
}

void finishGrid(std::int32_t width, std::int32_t height, Grid& g) {
    finishMap(width, height, g);
    finishFocus(width, height, g);
}

namespace {

// A block's count of pixels: its rows times its columns, the last of each cut; each sum
// divided by it.
void meansOf(std::int32_t width, std::int32_t height, const Grid& g, std::vector<double>& sums) {
    const std::int32_t f = g.factor;
    for (std::int32_t by = 0; by < g.height; ++by) {
        const std::int32_t rows = std::min(f, height - by * f);
        for (std::int32_t bx = 0; bx < g.width; ++bx) sums[at(bx, by, g.width)] /= rows * std::min(f, width - bx * f);
    }
}

}  // namespace

void finishMap(std::int32_t width, std::int32_t height, Grid& g) { meansOf(width, height, g, g.map); }

void finishFocus(std::int32_t width, std::int32_t height, Grid& g) {
    meansOf(width, height, g, g.focus);
    const std::size_t cells = g.focus.size();
    // Detail gathered over a neighbourhood, so that a sharp object's texture and edges count
    // alike, then over its 99th percentile (between the two values about it), at most 1.
    const std::int32_t side = std::min(g.width, g.height);
    boxMean(g.focus, g.width, g.height, std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(side / 64.0))));
    for (double& v : g.focus) v = std::max(v, 0.0);
    const double rank = 0.99 * static_cast<double>(cells - 1);
    const auto below = static_cast<std::size_t>(rank);
    double low = 0, high = 0;
    ranks(g.focus, below, low, high);
    const double top = std::max(low + (rank - static_cast<double>(below)) * (high - low), 1e-9);
    for (double& v : g.focus) v = std::min(v / top, 1.0);
}

SubjectGrid::SubjectGrid() noexcept = default;
SubjectGrid::~SubjectGrid() = default;
SubjectGrid::SubjectGrid(SubjectGrid&&) noexcept = default;
SubjectGrid& SubjectGrid::operator=(SubjectGrid&&) noexcept = default;

Status SubjectGrid::prepare(const MapView& map, const MapView& detail) noexcept {
    grid_.reset();
    detailReady_ = false;
    map_ = map;
    n_ = 0;
    pair_ = checkPair(map, detail, n_);
    if (pair_ != Status::Ok || n_ == 0) return pair_;
    try {
        auto g = std::make_unique<Grid>();
        buildGrid(map, detail, *g);
        grid_ = std::move(g);
    } catch (const std::bad_alloc&) {
        return Status::OutOfMemory;
    }
    return Status::Ok;
}

Status SubjectGrid::prepareDetail(const PictureView& picture, const RowBands& bands) noexcept {
    grid_.reset();
    map_ = {};
    pair_ = Status::Ok;
    n_ = 0;
    detailReady_ = true;
    focusReady_ = false;
    detailWidth_ = picture.width;
    detailHeight_ = picture.height;
    std::size_t n = 0;
    detail_ = checkPicture(picture, n);
    if (detail_ != Status::Ok || n == 0) return detail_;
    try {
        auto g = std::make_unique<Grid>();
        startGrid(picture.width, picture.height, *g);
        inBands(*g, picture.height, bands, [&](std::int32_t first, std::int32_t end) {
            detailRows(picture, first, end,
                       [&](std::int32_t y, const double* row) { addRow(*g, row, y, picture.width, g->focus); });
        });
        grid_ = std::move(g);
    } catch (const std::bad_alloc&) {
        detail_ = Status::OutOfMemory;
    }
    return detail_;
}

Status SubjectGrid::prepareMap(const MapView& map, const RowBands& bands) noexcept {
    map_ = map;
    n_ = 0;
    // As checkPair: the map's sizes, then the detail's, then the two alike.
    pair_ = checkMap(map, n_);
    if (pair_ == Status::Ok && !detailReady_) pair_ = Status::SizeMismatch;
    if (pair_ == Status::Ok && detail_ != Status::Ok && detail_ != Status::OutOfMemory) pair_ = detail_;
    if (pair_ == Status::Ok && (map.width != detailWidth_ || map.height != detailHeight_)) pair_ = Status::SizeMismatch;
    detailReady_ = false;  // the detail's sums are the map's from now on
    const bool focused = focusReady_;
    focusReady_ = false;
    if (pair_ != Status::Ok || n_ == 0) {
        grid_.reset();
        return pair_;
    }
    if (grid_ == nullptr) return Status::OutOfMemory;
    try {
        inBands(*grid_, map.height, bands, [&](std::int32_t first, std::int32_t end) {
            for (std::int32_t y = first; y < end; ++y)
                addRow(*grid_, map.values + static_cast<std::size_t>(y) * map.stride, y, map.width, grid_->map);
        });
        finishMap(map.width, map.height, *grid_);
        if (!focused) finishFocus(map.width, map.height, *grid_);
    } catch (const std::bad_alloc&) {
        grid_.reset();
        return Status::OutOfMemory;
    }
    return Status::Ok;
}

void SubjectGrid::finishDetail() noexcept {
    if (!detailReady_ || focusReady_ || grid_ == nullptr) return;
    try {
        finishFocus(detailWidth_, detailHeight_, *grid_);
        focusReady_ = true;
    } catch (const std::bad_alloc&) {
        grid_.reset();  // prepareMap answers OutOfMemory
    }
}

// The grid's map times its focus (or the focus's square root, for the crop).
std::vector<double> weightsOf(const Grid& g, bool root) {
    std::vector<double> w;
    w.reserve(g.map.size());
    for (std::size_t i = 0; i < g.map.size(); ++i) w.push_back(g.map[i] * (root ? std::sqrt(g.focus[i]) : g.focus[i]));
    return w;
}

Status pictureDetail(const PictureView& picture, std::vector<double>& detail) noexcept {
    detail.clear();
    std::size_t n = 0;
    const Status size = checkPicture(picture, n);
    if (size != Status::Ok || n == 0) return size;
    try {
        // Row by row, so that the plane is not filled twice.
        detail.reserve(n);
        detailRows(picture, 0, picture.height,
                   [&](std::int32_t, const double* row) { detail.insert(detail.end(), row, row + picture.width); });
    } catch (const std::bad_alloc&) {
        detail.clear();
        return Status::OutOfMemory;
    }
    return Status::Ok;
}

}  // namespace orlivane
