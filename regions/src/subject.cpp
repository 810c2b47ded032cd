/*
 * Turns a saliency map and a matching plane of fine detail into a picture's subject: a crop, a
 * mask, ranked regions or a focus point. pictureDetail makes such a detail plane from the pixels.
 * Crops, masks and regions share one path: checkPair validates both planes, buildGrid averages
 * them into coarse blocks, and weightsOf multiplies the two. Crops then search windows over those
 * weights and place the winner on the picture, while masks and regions threshold and label them in
 * subjectParts. subjectFocus skips the grid and asks focalPoint. Nothing is kept between calls,
 * and failures come back as a Status.
 */
#include "orlivane/subject.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "map_values.h"
#include "orlivane/size_rule.h"
#include "plane_shapes.h"
#include "window_placement.h"

namespace orlivane {

namespace {

// The map and a detail plane of its size.
Status checkPair(const MapView& map, const MapView& detail, std::size_t& n) {
    std::size_t m = 0;
    Status size = checkMap(map, n);
    if (size == Status::Ok) size = checkMap(detail, m);
    if (size != Status::Ok) return size;
    // Strides may differ between the planes, so later code steps through each with its own.
    return map.width == detail.width && map.height == detail.height ? Status::Ok : Status::SizeMismatch;
}

// The cleaned mask (0/1) and its parts' labels.
struct Parts {
    std::vector<std::uint8_t> mask;
    std::vector<std::int32_t> labels;
    // Includes parts dropped later as too small, so labels can have gaps; use it to size arrays
    // indexed by label, not as the number of parts left.
    std::int32_t count = 0;
};

// Needs a non-empty w of width * height values, since the mean divides by its size.
void subjectParts(const std::vector<double>& w, std::int32_t width, std::int32_t height, Parts& parts) {
    const std::size_t n = w.size();
    const std::int32_t side = std::min(width, height);
    std::vector<double> smooth = w;
    // Sizes follow the shorter side: 512 gives 10.24, so 10; a side of 20 gives 0.4, which rounds
    // to 0 and is raised to 1.
    boxMean(smooth, width, height, std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(side * 0.02))));
    double sum = 0;
    for (const double v : smooth) sum += v;
    // The level is relative to the smoothed mean, so scaling all the weights leaves the mask as it
    // was. A mean of 0.2 asks for more than 0.3. The strict comparison below keeps an all-zero
    // plane empty.
    const double level = 1.5 * sum / static_cast<double>(n);
    std::vector<std::uint8_t>& m = parts.mask;
    m.resize(n);
    for (std::size_t i = 0; i < n; ++i) m[i] = smooth[i] > level;
    const std::int32_t k = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(side * 0.01)));
    // True shrinks the mask and false grows it. Opening comes first, so that specks are gone
    // before closing could join them to a part.
    squareFilter(m, width, height, k, true);  // opening: specks and threads go
    squareFilter(m, width, height, k, false);
    squareFilter(m, width, height, k, false);  // closing: gaps within a part close
    squareFilter(m, width, height, k, true);
    // Holes: parts of the background (by side) that touch no edge of the picture.
    std::vector<std::int32_t> background;
    // Joining the background by side only means that a ring of part pixels touching just at their
    // corners still encloses a hole.
    const std::int32_t holes = components(m, width, height, 0, false, background);
    // One flag for each background part, set once any of its pixels lies on the border.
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
    // Count first, clear afterwards: a part's size is known only when the whole plane has been
    // read.
    std::vector<std::int64_t> pixels(static_cast<std::size_t>(parts.count), 0);
    for (const std::int32_t l : parts.labels)
        if (l >= 0) ++pixels[static_cast<std::size_t>(l)];
    // At least 0.5 percent of the grid: 512 x 384 cells give 983.04, so 984. Up to 200 cells the
    // limit is 1 and nothing is dropped.
    const auto smallest = static_cast<std::int64_t>(std::ceil(0.005 * static_cast<double>(n)));
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t l = parts.labels[i];
        if (l >= 0 && pixels[static_cast<std::size_t>(l)] < smallest) {
            // Mask and label are cleared together, so that the mask and the regions agree on which
            // cells belong to a part.
            m[i] = 0;
            parts.labels[i] = -1;
        }
    }
}

// The decisions are taken on the map and the detail in blocks of factor x factor pixels
// (those of the last row and column may be cut), a longest side of kGridSide at most: the
// subject is an object, not a pixel, and its cues are as clear there for a fraction of the cost.
constexpr std::int32_t kGridSide = 512;

// Both planes are row-major, width * height cells without padding; the pixel (x, y) of the map
// falls in cell (x / factor, y / factor).
struct Grid {
    std::int32_t factor = 1, width = 0, height = 0;
    std::vector<double> map;    // the blocks' mean values (negative and NaN as 0)
    std::vector<double> focus;  // 0 to 1: the fine detail, gathered and scaled
};

// The planes must have passed checkPair and hold at least one pixel: the percentile below reads
// cells - 1 and an element of the sorted copy.
void buildGrid(const MapView& map, const MapView& detail, Grid& g) {
    const std::int32_t longest = std::max(map.width, map.height);
    // Division rounded up: a longest side of 512 gives 1, 513 gives 2 (257 cells), 1000 gives 2
    // (500 cells).
    const std::int32_t f = std::max<std::int32_t>(1, (longest + kGridSide - 1) / kGridSide);
    g.factor = f;
    g.width = (map.width + f - 1) / f;
    g.height = (map.height + f - 1) / f;
    const std::size_t cells = static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.height);
    g.map.assign(cells, 0.0);
    g.focus.assign(cells, 0.0);
    // Pixels really added to each block, so that a block cut by the right or bottom edge still
    // gets a true mean. Each block holds at least one pixel, so the division is never by zero.
    std::vector<std::int32_t> count(cells, 0);
    for (std::int32_t y = 0; y < map.height; ++y) {
        const double* r = map.values + static_cast<std::size_t>(y) * map.stride;
        const double* d = detail.values + static_cast<std::size_t>(y) * detail.stride;
        const std::size_t row = static_cast<std::size_t>(y / f) * static_cast<std::size_t>(g.width);
        for (std::int32_t bx = 0, x = 0; bx < g.width; ++bx) {
            const std::size_t cell = row + static_cast<std::size_t>(bx);
            // x runs on from block to block; end is fixed once as each block starts, and the min
            // stops the last one at the map's edge.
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
    // weightsOf takes a square root of these values for the crop, and a negative one would turn
    // into NaN there.
    for (double& v : g.focus) v = std::max(v, 0.0);
    // A copy, because nth_element reorders its input and focus must stay in grid order.
    std::vector<double> sorted = g.focus;
    // For 151 cells the rank is 148.5, so the result lies halfway between the sorted values 148
    // and 149, counted from 0.
    const double rank = 0.99 * static_cast<double>(cells - 1);
    const auto below = static_cast<std::size_t>(rank);
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(below), sorted.end());
    const double low = sorted[below];
    // After nth_element nothing past this place is smaller than low, so the least of that tail is
    // the next sorted value, found without a full sort. A single cell has no tail and uses low.
    const double high = below + 1 < cells
                            ? *std::min_element(sorted.begin() + static_cast<std::ptrdiff_t>(below) + 1, sorted.end())
                            : low;
    // The floor of 1e-9 keeps a plane without detail from dividing by zero; its focus stays 0.
    const double top = std::max(low + (rank - static_cast<double>(below)) * (high - low), 1e-9);
    // Dividing by a percentile rather than the maximum keeps a few extreme blocks from pressing
    // all the others towards 0; those above it are cut to 1.
    for (double& v : g.focus) v = std::min(v / top, 1.0);
}

// The grid's map times its focus (or the focus's square root, for the crop).
std::vector<double> weightsOf(const Grid& g, bool root) {
    std::vector<double> w(g.map.size());
    // The root softens the focus: 0.25 counts as 0.5, so blurred but salient areas weigh more in a
    // crop than in the mask.
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = g.map[i] * (root ? std::sqrt(g.focus[i]) : g.focus[i]);
    return w;
}

}  // namespace

// Each value is the distance of a pixel's gray from the mean of its 3 x 3 neighbourhood: a pixel
// of 90 among eight zeros has mean 10 and detail 80. The plane is packed, width values a row
// whatever the picture's stride, and is left empty on any failure.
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
            // Row y lives in slot y % 3, so any three neighbouring rows are held at once without
            // overwriting each other.
            const std::size_t slot = static_cast<std::size_t>(y % 3) * w;
            const std::uint32_t* row = picture.pixels + static_cast<std::size_t>(y) * picture.stride;
            double* g = gray.data() + slot;
            for (std::size_t x = 0; x < w; ++x) {
                const std::uint32_t p = row[x];
                // The factors add up to 1, so gray stays within 0 to 255; the top byte of the
                // pixel is ignored.
                g[x] = 0.299 * ((p >> 16) & 0xFF) + 0.587 * ((p >> 8) & 0xFF) + 0.114 * (p & 0xFF);
            }
            double* a = across.data() + slot;
            // The first column sums to 2 * g[0] + g[1], and a picture one pixel wide to 3 * g[0],
            // so there are always three terms and the division by 9 holds.
            for (std::size_t x = 0; x < w; ++x) a[x] = g[x > 0 ? x - 1 : 0] + g[x] + g[x + 1 < w ? x + 1 : w - 1];
        };
        load(0);
        if (height > 1) load(1);
        for (std::int32_t y = 0; y < height; ++y) {
            // Clamping the row numbers repeats the first and last rows, as the columns do in load.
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

namespace {

// The crop on the grid's weights, a window of cw x ch (at most the grid's sides).
void gridCrop(const std::vector<double>& w, std::int32_t width, std::int32_t height, std::int32_t cw, std::int32_t ch,
              Crop& crop) {
    const std::size_t n = w.size();
    const std::size_t tw = static_cast<std::size_t>(width) + 1;
    // Summed-area table: entry (x, y) holds the weight above and left of that corner. The extra
    // zero row and column spare sum any special case at the edges.
    std::vector<double> table(tw * (static_cast<std::size_t>(height) + 1), 0.0);
    double total = 0, sx = 0, sy = 0;
    for (std::int32_t y = 0; y < height; ++y) {
        double along = 0;
        for (std::int32_t x = 0; x < width; ++x) {
            const double v = w[at(x, y, width)];
            along += v;
            table[static_cast<std::size_t>(y + 1) * tw + static_cast<std::size_t>(x) + 1] =
                table[static_cast<std::size_t>(y) * tw + static_cast<std::size_t>(x) + 1] + along;
            total += v;
            sx += v * (x + 0.5);
            sy += v * (y + 0.5);
        }
    }
    // Without weight the mean would be 0 and the penalty would divide by it, so the centre window
    // is taken. The negated test also catches NaN.
    if (!(total > 0)) {
        crop = {(width - cw) / 2, (height - ch) / 2, cw, ch};
        return;
    }
    // Weight of a window from four table entries, at the same cost for any size. The window must
    // lie within the grid.
    const auto sum = [&](std::int32_t x, std::int32_t y, std::int32_t sw, std::int32_t sh) {
        const double* top = table.data() + static_cast<std::size_t>(y) * tw;
        const double* bottom = top + static_cast<std::size_t>(sh) * tw;
        return bottom[x + sw] - top[x + sw] - bottom[x] + top[x];
    };
    // Depth of the strip along each edge: 1 percent of the shorter side, at least 1 cell and no
    // deeper than the window. A side of 300 gives 3.
    const std::int32_t band = std::min(
        {std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(std::min(width, height) / 100.0))), cw, ch});
    // Counts of possible left and top positions; a window as wide as the grid has just one. A
    // window larger than the grid would leave none.
    const std::int32_t nx = width - cw + 1, ny = height - ch + 1;
    double most = 0;
    for (std::int32_t y = 0; y < ny; ++y)
        for (std::int32_t x = 0; x < nx; ++x) most = std::max(most, sum(x, y, cw, ch));
    const double mean = total / static_cast<double>(n);
    // Scaled so that a window whose four edges all run through average weight has sides = 4 * mean
    // and loses exactly kEdgeCutPenalty * most. Edges through empty cells cost nothing.
    const double perUnitEdge = kEdgeCutPenalty * most / mean / 4;
    std::vector<double> score(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny));
    double best = -1e300;
    for (std::int32_t y = 0; y < ny; ++y)
        for (std::int32_t x = 0; x < nx; ++x) {
            // Each strip's weight is divided by its area, so that long and short edges count
            // alike.
            const double sides =
                (sum(x, y, band, ch) + sum(x + cw - band, y, band, ch)) / (band * static_cast<double>(ch)) +
                (sum(x, y, cw, band) + sum(x, y + ch - band, cw, band)) / (band * static_cast<double>(cw));
            const double s = sum(x, y, cw, ch) - perUnitEdge * sides;
            score[at(x, y, nx)] = s;
            best = std::max(best, s);
        }
    // The margin uses the absolute value because the penalty can make best negative: with a margin
    // of 5 percent, -10 gives -10.5, and the best window itself still passes.
    const double enough = best - std::fabs(best) * (kSubjectTiePercent / 100.0);
    // Corner that would centre the window on the centroid. It may be fractional or off the grid,
    // as it serves only to measure distance.
    const double tx = sx / total - cw / 2.0, ty = sy / total - ch / 2.0;
    bool found = false;
    double nearest = 0;
    for (std::int32_t y = 0; y < ny; ++y)
        for (std::int32_t x = 0; x < nx; ++x) {
            if (score[at(x, y, nx)] < enough) continue;
            const double d = (x - tx) * (x - tx) + (y - ty) * (y - ty);
            // Strictly nearer, so at equal distances the first window in row-major order stays.
            if (!found || d < nearest) {
                found = true;
                nearest = d;
                crop = {x, y, cw, ch};
            }
        }
}

// A window of the grid, its size from the picture's, placed back on the picture.
Status subjectCropOnGrid(const MapView& map, const MapView& detail, std::int32_t pictureWidth,
                         std::int32_t pictureHeight, std::int32_t cropWidth, std::int32_t cropHeight, bool byAspect,
                         Crop& crop) noexcept {
    std::size_t n = 0;
    const Status size = checkPair(map, detail, n);
    if (size != Status::Ok) return size;
    // An empty map gives no window to choose, so it is an error here, unlike in subjectMask.
    if (n == 0 || cropWidth < 1 || cropHeight < 1 || pictureWidth < 1 || pictureHeight < 1)
        return Status::UnsupportedSize;
    try {
        Grid g;
        buildGrid(map, detail, g);
        Crop onGrid, window;
        if (byAspect) {
            // Two windows of one aspect: the grid's is searched, the picture's gives the final
            // size.
            onGrid = aspectWindow(g.width, g.height, cropWidth, cropHeight);
            window = aspectWindow(pictureWidth, pictureHeight, cropWidth, cropHeight);
        } else {
            // The sides are capped at the grid's, since gridCrop needs at least one position each
            // way.
            onGrid = {0, 0, std::min(sideOnMap(cropWidth, pictureWidth, g.width), g.width),
                      std::min(sideOnMap(cropHeight, pictureHeight, g.height), g.height)};
            window = {0, 0, std::min(cropWidth, pictureWidth), std::min(cropHeight, pictureHeight)};
        }
        // onGrid supplies the size and receives the result; that works because gridCrop takes the
        // sides by value. The root weights are used here.
        gridCrop(weightsOf(g, true), g.width, g.height, onGrid.width, onGrid.height, onGrid);
        // The final size comes from window rather than from scaling the grid's, so the grid's
        // rounding does not change it. crop is written only here and keeps its old value on
        // failure.
        crop = placedOnPicture(onGrid, g.width, g.height, pictureWidth, pictureHeight, window.width, window.height);
    } catch (const std::bad_alloc&) {
        return Status::OutOfMemory;
    }
    return Status::Ok;
}

// The cleaned parts of the grid, and for each of the map's pixels its cell.
struct GridParts {
    Grid grid;
    Parts parts;
    std::size_t cellOf(std::int32_t x, std::int32_t y) const {
        return at(x / grid.factor, y / grid.factor, grid.width);
    }
};

// The grid must be built first, as the parts are found on its weights, here with the focus itself
// and not its root.
void gridParts(const MapView& map, const MapView& detail, GridParts& out) {
    buildGrid(map, detail, out.grid);
    subjectParts(weightsOf(out.grid, false), out.grid.width, out.grid.height, out.parts);
}

void maskOfParts(const GridParts& g, std::int32_t width, std::int32_t height, std::uint8_t* mask) {
    // The output is packed at width bytes a row. All pixels of a block get the same value, so
    // outlines move in steps of factor pixels.
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) mask[at(x, y, width)] = g.parts.mask[g.cellOf(x, y)] ? 255 : 0;
}

}  // namespace

Status subjectCrop(const MapView& map, const MapView& detail, std::int32_t cropWidth, std::int32_t cropHeight,
                   Crop& crop) noexcept {
    // The map's own size stands for the picture's, so the crop is in map pixels.
    return subjectCropOnGrid(map, detail, map.width, map.height, cropWidth, cropHeight, false, crop);
}

Status subjectCropOfPicture(const MapView& map, const MapView& detail, std::int32_t pictureWidth,
                            std::int32_t pictureHeight, std::int32_t cropWidth, std::int32_t cropHeight,
                            Crop& crop) noexcept {
    return subjectCropOnGrid(map, detail, pictureWidth, pictureHeight, cropWidth, cropHeight, false, crop);
}

Status subjectCropForAspectOfPicture(const MapView& map, const MapView& detail, std::int32_t pictureWidth,
                                     std::int32_t pictureHeight, std::int32_t aspectWidth, std::int32_t aspectHeight,
                                     Crop& crop) noexcept {
    // The two aspect numbers count only as a ratio; the flag makes the window as large as that
    // ratio allows instead of reading them as pixels.
    return subjectCropOnGrid(map, detail, pictureWidth, pictureHeight, aspectWidth, aspectHeight, true, crop);
}

Status subjectMask(const MapView& map, const MapView& detail, std::uint8_t* mask, std::size_t maskSize) noexcept {
    std::size_t n = 0;
    const Status size = checkPair(map, detail, n);
    if (size != Status::Ok) return size;
    // Tested before the buffer, so an empty map succeeds even with a null mask.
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
        // The mask is optional and shows all the parts kept, including those that limit later
        // leaves out of regions.
        if (mask != nullptr) maskOfParts(g, width, height, mask);
        const std::vector<double> w = weightsOf(g.grid, false);
        const Parts& parts = g.parts;
        // Totals for one label, taken over the map's pixels rather than the grid's cells, so boxes
        // and centroids are in map pixels.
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
                // Rows are read from the top, so the first pixel fixes minY for good and the
                // latest one is always maxY.
                if (s.pixels == 0) {
                    s.minX = s.maxX = x;
                    s.minY = y;
                }
                s.minX = std::min(s.minX, x);
                s.maxX = std::max(s.maxX, x);
                s.maxY = y;
                ++s.pixels;
                // The cell's weight is added once for each pixel, so a block cut by the edge
                // counts for less.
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
            // Labels dropped as too small gathered no pixels; skipping them also avoids dividing
            // by an empty box.
            if (s.pixels == 0) continue;
            const double box = static_cast<double>(s.maxX - s.minX + 1) * static_cast<double>(s.maxY - s.minY + 1);
            // The root of the share of the box that is filled favours compact parts: a weight of
            // 100 filling a quarter of its box ranks as 50, behind a solid part of 60.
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
            // Mean of pixel centres, unweighted by saliency: a single pixel at (3, 4) gives (3.5,
            // 4.5).
            region.centroid = {s.sx / static_cast<double>(s.pixels), s.sy / static_cast<double>(s.pixels)};
            regions.push_back(region);
        }
    } catch (const std::bad_alloc&) {
        // No partial list is handed back; the mask, if given, may already be written.
        regions.clear();
        return Status::OutOfMemory;
    }
    return Status::Ok;
}

Status subjectFocus(const MapView& map, const MapView& detail, Point& point) noexcept {
    std::size_t n = 0;
    const Status size = checkPair(map, detail, n);
    if (size != Status::Ok) return size;
    if (n == 0) return Status::UnsupportedSize;
    return focalPoint(map, point);
}

Status subjectCrops(const MapView& map, const MapView& detail, std::int32_t pictureWidth, std::int32_t pictureHeight,
                    const WindowSpec& window, double minScale, std::size_t count,
                    std::vector<ScoredCrop>& crops) noexcept {
    crops.clear();
    // Written as a negation so that a NaN scale is refused too.
    if (count == 0 || !(minScale > 0 && minScale <= 1)) return Status::UnsupportedSize;
    ScoredCrop first;
    const Status status = subjectCropOnGrid(map, detail, pictureWidth, pictureHeight, window.width, window.height,
                                            window.byAspect, first.crop);
    if (status != Status::Ok) return status;
    try {
        crops.push_back(first);
    } catch (const std::bad_alloc&) {
        return Status::OutOfMemory;
    }
    return Status::Ok;
}

}  // namespace orlivane
