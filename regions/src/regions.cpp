/*
 * Turns a saliency map into decisions: a focal point, a 0/255 mask, a ranked list of connected
 * regions and the best place for a crop. The public functions check the map before reading it and
 * report failure by status, turning a failed allocation into OutOfMemory. A mask from
 * saliencyMask() can go to salientRegions() with the same map; there labelPixels() fills the
 * labels and the union-find parents that gatherSums() resolves and rankRegions() sorts. The crop
 * functions for a picture search on the map through bestCrop(), then scale the centre of the
 * window found. No state outlives a call.
 */
#include "orlivane/regions.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <new>

#include "map_values.h"
#include "orlivane/size_rule.h"

namespace orlivane {

namespace {

// What a value counts for against a level, which is at most 255: a normalised map's top may
// lie one rounding above 255 (255.00000000000003), and is still 255.
double capped(double v) { return std::min(weight(v), 255.0); }

// A value's gray level, as the program writes a normalised map, whatever the value.
int grayOf(double v) { return grayLevel(capped(v)); }

// The stride counts values, not bytes, and may exceed the width, so rows must be reached through
// here rather than by packing them.
const double* row(const MapView& map, std::int32_t y) { return map.values + static_cast<std::size_t>(y) * map.stride; }

// Otsu's level of the gray levels: the t that best parts levels <= t from levels above it
// (the largest between-class variance; the lowest t among equals).
int otsuLevel(const MapView& map, std::size_t n) {
    std::int64_t histogram[256] = {};
    for (std::int32_t y = 0; y < map.height; ++y)
        for (std::int32_t x = 0; x < map.width; ++x) ++histogram[grayOf(row(map, y)[x])];
    double total = 0;
    for (int i = 0; i < 256; ++i) total += static_cast<double>(i) * static_cast<double>(histogram[i]);
    // Starting `best` below zero lets the first real split win even when its variance is 0.
    double below = 0, belowSum = 0, best = -1;
    int level = 0;
    for (int t = 0; t < 256; ++t) {
        below += static_cast<double>(histogram[t]);
        belowSum += static_cast<double>(t) * static_cast<double>(histogram[t]);
        const double above = static_cast<double>(n) - below;
        // A split with an empty side has no mean there, and would divide by zero. A map of one
        // single gray level has no other splits, so its level stays 0.
        if (below == 0 || above == 0) continue;
        const double difference = belowSum / below - (total - belowSum) / above;
        const double between = below * above * difference * difference;
        // Strictly greater keeps the lowest t: with half the values at level 10 and half at 200,
        // every t from 10 to 199 ties and 10 is returned.
        if (between > best) {
            best = between;
            level = t;
        }
    }
    return level;
}

// The mask of a checked map and mask, and its level; nothing written when refused.
Status cutMask(const MapView& map, std::size_t n, const Threshold& threshold, std::uint8_t* mask, double& t) {
    const bool known = threshold.kind == Threshold::Adaptive || threshold.kind == Threshold::Fixed ||
                       threshold.kind == Threshold::Otsu || threshold.kind == Threshold::TopPercent;
    // The ranges are written as negated tests of the accepted values. NaN is refused for every
    // kind, even for those that do not use the value.
    if (!known || std::isnan(threshold.value) ||
        (threshold.kind == Threshold::TopPercent && !(threshold.value >= 0 && threshold.value <= 100)) ||
        (threshold.kind == Threshold::Fixed && !(threshold.value >= 0 && threshold.value <= 255)))
        return Status::UnsupportedThreshold;
    // The mask's rows are packed at the map's width, whatever the map's stride.
    const std::size_t w = static_cast<std::size_t>(map.width);
    // Writes the whole mask from one test of a capped value. The cases call it only once their
    // level is settled, so a failure before that leaves the mask untouched.
    auto cut = [&](auto inMask) {
        for (std::int32_t y = 0; y < map.height; ++y) {
            const double* r = row(map, y);
            std::uint8_t* out = mask + static_cast<std::size_t>(y) * w;
            for (std::int32_t x = 0; x < map.width; ++x) out[x] = inMask(capped(r[x])) ? 255 : 0;
        }
    };
    t = threshold.value;
    switch (threshold.kind) {
        case Threshold::Adaptive: {
            // The mean of the map's values themselves, not of their gray levels.
            double sum = 0;
            for (std::int32_t y = 0; y < map.height; ++y)
                for (std::int32_t x = 0; x < map.width; ++x) sum += weight(row(map, y)[x]);
            // Twice the mean: a mean of 30 cuts at 60. From a mean of 127.5 up the level is 255,
            // and since values are capped there, nothing lies above it.
            t = n > 0 ? std::min(255.0, 2 * (sum / static_cast<double>(n))) : 0;
            cut([t](double v) { return v > t; });
            break;
        }
        case Threshold::Fixed:
            cut([t](double v) { return v > t; });
            break;
        case Threshold::Otsu: {
            const int g = n > 0 ? otsuLevel(map, n) : 0;
            t = g;
            // The comparison is between gray levels, as they were counted in the histogram;
            // comparing the raw value with g could part values that share a level.
            cut([g](double v) { return grayLevel(v) > g; });
            break;
        }
        case Threshold::TopPercent: {
            // Rounded up, so a small share still asks for a pixel: 5 percent of 30 values is 1.5,
            // so k is 2. At most 100 percent keeps k within n.
            const std::size_t k = static_cast<std::size_t>(std::ceil(threshold.value / 100 * static_cast<double>(n)));
            // Zero percent or an empty map: k - 1 below would wrap around, so the level is set
            // above every value and nothing is marked.
            if (k == 0) {
                t = std::numeric_limits<double>::infinity();
                cut([](double) { return false; });
                break;
            }
            try {
                std::vector<double> values;
                values.reserve(n);
                for (std::int32_t y = 0; y < map.height; ++y)
                    for (std::int32_t x = 0; x < map.width; ++x) values.push_back(capped(row(map, y)[x]));
                // Only the k-th largest value has to land in its place, at index k - 1, so a
                // partial ordering does instead of a full sort.
                std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k - 1), values.end(),
                                 std::greater<double>());
                t = values[k - 1];
            } catch (const std::bad_alloc&) {
                return Status::OutOfMemory;
            }
            // Ties with the level are all marked, so there can be more than k: of 9, 5, 5, 1 with
            // k = 2 the level is 5 and three are marked. The second test keeps out values without
            // saliency when the level falls to 0.
            cut([t](double v) { return v >= t && v > 0; });
            break;
        }
    }
    return Status::Ok;
}

// The root of a label, halving the path on the way: with 3 -> 2 -> 1 -> 0, looking up 3 hangs it
// on 1 and returns 0, so later lookups are shorter.
int find(std::vector<std::int32_t>& parent, std::int32_t a) {
    while (parent[static_cast<std::size_t>(a)] != a) {
        parent[static_cast<std::size_t>(a)] = parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(a)])];
        a = parent[static_cast<std::size_t>(a)];
    }
    return a;
}

// The smaller label stays the root: labels, and so the answer, do not depend on the order
// in which the unions come.
void unite(std::vector<std::int32_t>& parent, std::int32_t a, std::int32_t b) {
    // Roots are joined, not the labels themselves; relinking a label that is not a root would cut
    // it off from its old set. Equal roots need no change.
    a = find(parent, a);
    b = find(parent, b);
    if (a < b) parent[static_cast<std::size_t>(b)] = a;
    if (b < a) parent[static_cast<std::size_t>(a)] = b;
}

}  // namespace

// The mean of the pixel centres weighted by saliency. `point` is written only on success, and an
// empty map is refused, since it has no centre to give.
Status focalPoint(const MapView& map, Point& point) noexcept {
    std::size_t n = 0;
    const Status size = checkMap(map, n);
    if (size != Status::Ok) return size;
    if (n == 0) return Status::UnsupportedSize;
    double sum = 0, sx = 0, sy = 0;
    for (std::int32_t y = 0; y < map.height; ++y) {
        const double* r = row(map, y);
        for (std::int32_t x = 0; x < map.width; ++x) {
            const double w = weight(r[x]);
            sum += w;
            // Half a pixel leads to the pixel's centre: an even map 4 wide gives 2, its middle,
            // not 1.5.
            sx += w * (x + 0.5);
            sy += w * (y + 0.5);
        }
    }
    // Without positive values there is nothing to weigh, so the map's centre stands in and no
    // division by zero happens.
    point = sum > 0 ? Point{sx / sum, sy / sum} : Point{map.width / 2.0, map.height / 2.0};
    return Status::Ok;
}

Status saliencyMask(const MapView& map, const Threshold& threshold, std::uint8_t* mask, std::size_t maskSize,
                    double* level) noexcept {
    std::size_t n = 0;
    const Status size = checkMap(map, n);
    if (size != Status::Ok) return size;
    // An empty map needs no mask, so a null one is accepted then. This refusal, like those of
    // checkMap(), leaves the mask as it was.
    if (n > 0 && (mask == nullptr || maskSize < n)) return Status::SizeMismatch;
    double t = 0;
    const Status cut = cutMask(map, n, threshold, mask, t);
    if (cut != Status::Ok) {
        // A refused threshold or a failed allocation leaves a blank mask rather than the caller's
        // old bytes; `level` is then left alone.
        if (n > 0) std::fill(mask, mask + n, std::uint8_t{0});
        return cut;
    }
    if (level != nullptr) *level = t;
    return Status::Ok;
}

namespace {

// Pass one: a provisional label a masked pixel (-1 elsewhere), joined in `parent` with those
// of its neighbours already seen (left, and the three above).
void labelPixels(const std::uint8_t* mask, std::int32_t width, std::int32_t height, std::vector<std::int32_t>& labels,
                 std::vector<std::int32_t>& parent) {
    const std::size_t w = static_cast<std::size_t>(width);
    labels.assign(w * static_cast<std::size_t>(height), -1);
    // Pixels that open a label touch no other such pixel, not even by a corner: at most one in
    // every 2 x 2 block.
    parent.reserve(((w + 1) / 2) * ((static_cast<std::size_t>(height) + 1) / 2));
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x);
            // Whatever is not 0 counts as marked, not only 255.
            if (mask[at] == 0) continue;
            std::int32_t label = -1;
            auto join = [&](std::int32_t nx, std::int32_t ny) {
                // Without the bounds on nx, a pixel at the edge would join one at the far end of a
                // neighbouring row.
                if (nx < 0 || nx >= width || ny < 0) return;
                const std::int32_t other = labels[static_cast<std::size_t>(ny) * w + static_cast<std::size_t>(nx)];
                if (other < 0) return;
                // The first labelled neighbour lends its label; further ones are united with it.
                // The two arms of a U start as labels 0 and 1 and become one set where the base
                // meets them, though the pixels keep the label they were given.
                if (label < 0) label = other;
                else unite(parent, label, other);
            };
            // Only neighbours already visited are asked; the other four will look back at this
            // pixel in their turn, which makes regions join by corners too.
            join(x - 1, y);
            join(x - 1, y - 1);
            join(x, y - 1);
            join(x + 1, y - 1);
            if (label < 0) {
                label = static_cast<std::int32_t>(parent.size());
                // A new label is its own root, so its number must equal its index in `parent`.
                parent.push_back(label);
            }
            labels[at] = label;
        }
    }
}

// What a region gathers at its root label.
struct Sums {
    std::int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;
    std::int64_t pixels = 0;
    double saliency = 0, sx = 0, sy = 0;
    std::size_t first = 0;  // its first pixel in row-major order
};

// Pass two: every pixel's region, its sums gathered at its root.
std::vector<Sums> gatherSums(const MapView& map, const std::vector<std::int32_t>& labels,
                             std::vector<std::int32_t>& parent) {
    const std::size_t w = static_cast<std::size_t>(map.width);
    // One place for each provisional label, but only the roots' places fill up. The others keep
    // pixels = 0, by which rankRegions() drops them.
    std::vector<Sums> sums(parent.size());
    for (std::int32_t y = 0; y < map.height; ++y) {
        const double* r = row(map, y);
        for (std::int32_t x = 0; x < map.width; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x);
            if (labels[at] < 0) continue;
            // The unions must be complete before this pass, or one region's sums would be split
            // between several roots.
            Sums& s = sums[static_cast<std::size_t>(find(parent, labels[at]))];
            // The first pixel sets the bounds; left at their initial 0, minX and minY would pull
            // the box to the map's corner.
            if (s.pixels == 0) {
                s.minX = s.maxX = x;
                s.minY = s.maxY = y;
                s.first = at;
            }
            s.minX = std::min(s.minX, x);
            s.maxX = std::max(s.maxX, x);
            // Rows come in rising order, so the latest y is the largest and minY never needs
            // another look.
            s.maxY = y;
            ++s.pixels;
            s.saliency += weight(r[x]);
            // The centroid takes pixels equally, without their saliency, unlike focalPoint().
            s.sx += x + 0.5;
            s.sy += y + 0.5;
        }
    }
    return sums;
}

// The regions no smaller than the smallest kept, in their order, at most `limit` of them.
void rankRegions(const std::vector<Sums>& sums, std::size_t n, std::size_t limit, std::vector<Region>& regions) {
    const auto smallest = static_cast<std::int64_t>(std::ceil(kSmallestRegionShare * static_cast<double>(n)));
    // Pointers into `sums`, so the sort moves no records; `sums` has to stay in place until the
    // regions are written.
    std::vector<const Sums*> kept;
    kept.reserve(sums.size());
    for (const Sums& s : sums)
        if (s.pixels > 0 && s.pixels >= std::max<std::int64_t>(1, smallest)) kept.push_back(&s);
    // The first pixels of two regions differ, so no two compare equal and the order is fully
    // settled, although std::sort is not stable.
    std::sort(kept.begin(), kept.end(), [](const Sums* a, const Sums* b) {
        if (a->saliency != b->saliency) return a->saliency > b->saliency;
        if (a->pixels != b->pixels) return a->pixels > b->pixels;
        return a->first < b->first;
    });
    // Cut after sorting, so the regions dropped are the lowest ranked. A limit of 0 gives an empty
    // list.
    if (kept.size() > limit) kept.resize(limit);
    regions.reserve(kept.size());
    for (const Sums* s : kept) {
        Region region;
        region.x = s->minX;
        region.y = s->minY;
        // The largest coordinates are inclusive: columns 3 to 5 make a width of 3.
        region.width = s->maxX - s->minX + 1;
        region.height = s->maxY - s->minY + 1;
        region.pixels = s->pixels;
        region.saliencySum = s->saliency;
        // The filter above let through only regions with a pixel or more, so the divisors are not
        // 0.
        region.meanSaliency = s->saliency / static_cast<double>(s->pixels);
        region.centroid = {s->sx / static_cast<double>(s->pixels), s->sy / static_cast<double>(s->pixels)};
        regions.push_back(region);
    }
}

}  // namespace

Status salientRegions(const std::uint8_t* mask, std::size_t maskSize, const MapView& map, std::size_t limit,
                      std::vector<Region>& regions) noexcept {
    // Cleared before the checks, so a refusal leaves no regions of an earlier call behind.
    regions.clear();
    std::size_t n = 0;
    const Status size = checkMap(map, n);
    if (size != Status::Ok) return size;
    if (n > 0 && (mask == nullptr || maskSize < n)) return Status::SizeMismatch;
    try {
        std::vector<std::int32_t> labels, parent;
        labelPixels(mask, map.width, map.height, labels, parent);
        // The two passes are tied by `labels` and `parent`: labelPixels() has to finish before
        // gatherSums() reads them.
        rankRegions(gatherSums(map, labels, parent), n, limit, regions);
    } catch (const std::bad_alloc&) {
        regions.clear();
        return Status::OutOfMemory;
    }
    return Status::Ok;
}

namespace {

// A map with values, and two sides (of a crop or an aspect) of 1 or more.
Status checkCropAsk(const MapView& map, std::int32_t a, std::int32_t b) {
    std::size_t n = 0;
    const Status size = checkMap(map, n);
    if (size != Status::Ok) return size;
    return n == 0 || a < 1 || b < 1 ? Status::UnsupportedSize : Status::Ok;
}

// `onMap`'s centre scaled to the picture, a window of cw x ch there, inside the picture.
Crop onPicture(const MapView& map, const Crop& onMap, std::int32_t pictureWidth, std::int32_t pictureHeight,
               std::int32_t cw, std::int32_t ch) {
    const double sx = static_cast<double>(pictureWidth) / map.width,
                 sy = static_cast<double>(pictureHeight) / map.height;
    const auto place = [](double centre, std::int32_t side, std::int32_t room) {
        // The clamp needs side <= room, which both callers see to; a longer side would give a
        // negative start. For a map 100 wide and a picture 400 wide, a window at 10 of width 20
        // has its centre at 20, so at 80 in the picture, and a crop 100 wide starts at 30.
        return std::min(std::max<std::int32_t>(0, static_cast<std::int32_t>(std::lround(centre - side / 2.0))),
                        room - side);
    };
    return {place((onMap.x + onMap.width / 2.0) * sx, cw, pictureWidth),
            place((onMap.y + onMap.height / 2.0) * sy, ch, pictureHeight), cw, ch};
}

}  // namespace

Status bestCrop(const MapView& map, std::int32_t cropWidth, std::int32_t cropHeight, Crop& crop) noexcept {
    const Status asked = checkCropAsk(map, cropWidth, cropHeight);
    if (asked != Status::Ok) return asked;
    const std::int32_t width = map.width, height = map.height;
    // A crop larger than the map shrinks to it, so at least one window fits and the searches below
    // are never empty.
    const std::int32_t cw = std::min(cropWidth, width), ch = std::min(cropHeight, height);
    Point focus;
    // The status can be ignored: checkCropAsk() has already passed the same map and found values
    // in it.
    focalPoint(map, focus);
    try {
        // The table of gray levels, (width + 1) x (height + 1) with a row and a column of 0.
        const std::size_t tw = static_cast<std::size_t>(width) + 1;
        // An entry at (x, y) holds the sum of the levels in the rows before y and the columns
        // before x. The extra zeros let windows at the edges use the same formula.
        std::vector<std::int64_t> table(tw * (static_cast<std::size_t>(height) + 1), 0);
        for (std::int32_t y = 0; y < height; ++y) {
            const double* r = row(map, y);
            std::int64_t along = 0;
            std::int64_t* above = table.data() + static_cast<std::size_t>(y) * tw;
            std::int64_t* here = above + tw;
            for (std::int32_t x = 0; x < width; ++x) {
                along += grayOf(r[x]);
                // The sum of this row so far plus the rectangle above it. Whole gray levels keep
                // the sums exact, so equal windows compare equal.
                here[x + 1] = above[x + 1] + along;
            }
        }
        // The most saliency a window holds, then of the windows holding nearly as much the
        // one nearest the focal point: two passes over the same exact sums.
        const auto windowSum = [&](std::int32_t x, std::int32_t y) {
            const std::int64_t* top = table.data() + static_cast<std::size_t>(y) * tw;
            const std::int64_t* bottom = top + static_cast<std::size_t>(ch) * tw;
            // The top left part is taken away twice, so it is added back. For rows 1 2 and 3 4,
            // the single pixel at (1, 1) is 10 - 3 - 4 + 1 = 4.
            return bottom[x + cw] - top[x + cw] - bottom[x] + top[x];
        };
        std::int64_t most = 0;
        for (std::int32_t y = 0; y + ch <= height; ++y)
            for (std::int32_t x = 0; x + cw <= width; ++x) most = std::max(most, windowSum(x, y));
        // Sums are at most 255 * 2^31, so these products stay far inside 64 bits.
        const std::int64_t enough = most * (100 - kCropTiePercent);
        bool found = false;
        double bestDistance = 0;
        for (std::int32_t y = 0; y + ch <= height; ++y) {
            for (std::int32_t x = 0; x + cw <= width; ++x) {
                // Both sides are scaled by 100 to compare in whole numbers, without a division. On
                // a map with no saliency `enough` is 0 and every window goes on to the distance
                // test.
                if (windowSum(x, y) * 100 < enough) continue;
                const double dx = x + cw / 2.0 - focus.x, dy = y + ch / 2.0 - focus.y;
                const double distance = dx * dx + dy * dy;
                // Strictly nearer, so among equal distances the first window in row order stays.
                // Squared distances order the same as distances.
                if (!found || distance < bestDistance) {
                    found = true;
                    bestDistance = distance;
                    crop = {x, y, cw, ch};
                }
            }
        }
    } catch (const std::bad_alloc&) {
        // The table is the only allocation and comes before the search, so `crop` is still
        // untouched here.
        return Status::OutOfMemory;
    }
    return Status::Ok;
}

Status bestCropForAspect(const MapView& map, std::int32_t aspectWidth, std::int32_t aspectHeight, Crop& crop) noexcept {
    const Status asked = checkCropAsk(map, aspectWidth, aspectHeight);
    if (asked != Status::Ok) return asked;
    // Only the size of this window is used; its place is found by bestCrop().
    const Crop window = aspectWindow(map.width, map.height, aspectWidth, aspectHeight);
    return bestCrop(map, window.width, window.height, crop);
}

Status bestCropOfPicture(const MapView& map, std::int32_t pictureWidth, std::int32_t pictureHeight,
                         std::int32_t cropWidth, std::int32_t cropHeight, Crop& crop) noexcept {
    Status status = checkCropAsk(map, cropWidth, cropHeight);
    if (status != Status::Ok) return status;
    if (pictureWidth < 1 || pictureHeight < 1) return Status::UnsupportedSize;
    const auto onMapSide = [](std::int32_t side, std::int32_t picture, std::int32_t mapSide) {
        // The crop's side in map pixels, at least 1: 200 pixels of a picture 800 wide are 25 on a
        // map 100 wide.
        return std::max<std::int32_t>(
            1, static_cast<std::int32_t>(std::lround(side / (static_cast<double>(picture) / mapSide))));
    };
    Crop onMap;
    status = bestCrop(map, onMapSide(cropWidth, pictureWidth, map.width),
                      onMapSide(cropHeight, pictureHeight, map.height), onMap);
    // The size comes from the crop asked for, cut to the picture, not from the rounded window on
    // the map, which only tells where to put it.
    if (status == Status::Ok)
        crop = onPicture(map, onMap, pictureWidth, pictureHeight, std::min(cropWidth, pictureWidth),
                         std::min(cropHeight, pictureHeight));
    return status;
}

Status bestCropForAspectOfPicture(const MapView& map, std::int32_t pictureWidth, std::int32_t pictureHeight,
                                  std::int32_t aspectWidth, std::int32_t aspectHeight, Crop& crop) noexcept {
    Status status = checkCropAsk(map, aspectWidth, aspectHeight);
    if (status != Status::Ok) return status;
    if (pictureWidth < 1 || pictureHeight < 1) return Status::UnsupportedSize;
    Crop onMap;
    status = bestCropForAspect(map, aspectWidth, aspectHeight, onMap);
    if (status != Status::Ok) return status;
    // Worked out again from the picture's own sides, since scaling up the map's window would also
    // scale up its rounding.
    const Crop window = aspectWindow(pictureWidth, pictureHeight, aspectWidth, aspectHeight);
    crop = onPicture(map, onMap, pictureWidth, pictureHeight, window.width, window.height);
    return Status::Ok;
}

Crop aspectWindow(std::int32_t width, std::int32_t height, std::int32_t aspectWidth,
                  std::int32_t aspectHeight) noexcept {
    // Sides below 1 give a default Crop rather than a division by zero.
    if (width < 1 || height < 1 || aspectWidth < 1 || aspectHeight < 1) return {};
    // The products of two 32-bit sides need 64 bits.
    const std::int64_t w = width, h = height, aw = aspectWidth, ah = aspectHeight;
    std::int64_t cw = w, ch = h;
    // w / h >= aw / ah, multiplied out to stay in whole numbers. 1920 x 1080 at 1:1 keeps the
    // height and gives 1080 x 1080; 100 x 100 at 16:9 keeps the width and gives a height of 900 /
    // 16 = 56. Division rounds down, so the window fits, and the floor of 1 covers extreme
    // aspects: 10 x 10 at 1:100 is 1 wide, not 0.
    if (w * ah >= h * aw) cw = std::max<std::int64_t>(1, h * aw / ah);  // the full height fits
    else ch = std::max<std::int64_t>(1, w * ah / aw);
    return {0, 0, static_cast<std::int32_t>(cw), static_cast<std::int32_t>(ch)};
}

}  // namespace orlivane
