#include "orlivane/subject.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "window_placement.h"

namespace orlivane {

namespace {

constexpr std::int64_t kMostPixels = 0x7FFFFFFF;

Status checkView(const MapView& map, std::size_t& n) {
    if (map.width < 0 || map.height < 0 || std::int64_t{map.width} * map.height > kMostPixels)
        return Status::UnsupportedSize;
    n = static_cast<std::size_t>(map.width) * static_cast<std::size_t>(map.height);
    if (n > 0 && (map.values == nullptr || map.stride < static_cast<std::size_t>(map.width))) return Status::SizeMismatch;
    return Status::Ok;
}

double weight(double v) { return v > 0 ? v : 0; }

std::size_t at(std::int32_t x, std::int32_t y, std::int32_t width) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
}

// The map and a detail plane of its size.
Status checkPair(const MapView& map, const MapView& detail, std::size_t& n) {
    std::size_t m = 0;
    Status size = checkView(map, n);
    if (size == Status::Ok) size = checkView(detail, m);
    if (size != Status::Ok) return size;
    return map.width == detail.width && map.height == detail.height ? Status::Ok : Status::SizeMismatch;
}

// The map's values (negative and NaN as 0) times the detail (or its square root), packed.
std::vector<double> weighted(const MapView& map, const MapView& detail, bool root) {
    std::vector<double> out(static_cast<std::size_t>(map.width) * static_cast<std::size_t>(map.height));
    for (std::int32_t y = 0; y < map.height; ++y) {
        const double* r = map.values + static_cast<std::size_t>(y) * map.stride;
        const double* d = detail.values + static_cast<std::size_t>(y) * detail.stride;
        for (std::int32_t x = 0; x < map.width; ++x) {
            const double focus = std::min(weight(d[x]), 1.0);
            out[at(x, y, map.width)] = weight(r[x]) * (root ? std::sqrt(focus) : focus);
        }
    }
    return out;
}

// The mean over a square of 2r + 1 around each value, the edge values repeated outward:
// one running sum along the rows, then one down the columns.
void boxMean(std::vector<double>& plane, std::int32_t width, std::int32_t height, std::int32_t r) {
    const std::int32_t longest = std::max(width, height);
    std::vector<double> line(static_cast<std::size_t>(longest) + 2 * static_cast<std::size_t>(r));
    const auto pass = [&](std::int32_t count, std::int32_t length, auto index) {
        for (std::int32_t i = 0; i < count; ++i) {
            for (std::int32_t k = -r; k < length + r; ++k)
                line[static_cast<std::size_t>(k + r)] = plane[index(i, std::min(std::max(k, 0), length - 1))];
            double sum = 0;
            for (std::int32_t k = 0; k < 2 * r + 1; ++k) sum += line[static_cast<std::size_t>(k)];
            for (std::int32_t k = 0; k < length; ++k) {
                plane[index(i, k)] = sum / (2 * r + 1);
                if (k + 1 < length) sum += line[static_cast<std::size_t>(k + 2 * r + 1)] - line[static_cast<std::size_t>(k)];
            }
        }
    };
    pass(height, width, [width](std::int32_t y, std::int32_t x) { return at(x, y, width); });
    pass(width, height, [width](std::int32_t x, std::int32_t y) { return at(x, y, width); });
}

// A square of 2k + 1 of a 0/1 mask, the part of it inside the picture: all set (erode) or any
// set (dilate). Outside pixels count as the nearest inside one, which for a square is the
// same as not counting them.
void squareFilter(std::vector<std::uint8_t>& mask, std::int32_t width, std::int32_t height, std::int32_t k,
                  bool erode) {
    std::vector<std::int32_t> ones(static_cast<std::size_t>(std::max(width, height)) + 1);
    const auto pass = [&](std::int32_t count, std::int32_t length, auto index) {
        for (std::int32_t i = 0; i < count; ++i) {
            for (std::int32_t j = 0; j < length; ++j)
                ones[static_cast<std::size_t>(j) + 1] = ones[static_cast<std::size_t>(j)] + (mask[index(i, j)] != 0);
            for (std::int32_t j = 0; j < length; ++j) {
                const std::int32_t a = std::max(0, j - k), b = std::min(length, j + k + 1);
                const std::int32_t set = ones[static_cast<std::size_t>(b)] - ones[static_cast<std::size_t>(a)];
                mask[index(i, j)] = erode ? set == b - a : set > 0;
            }
        }
    };
    pass(height, width, [width](std::int32_t y, std::int32_t x) { return at(x, y, width); });
    pass(width, height, [width](std::int32_t x, std::int32_t y) { return at(x, y, width); });
}

std::int32_t find(std::vector<std::int32_t>& parent, std::int32_t a) {
    while (parent[static_cast<std::size_t>(a)] != a) {
        parent[static_cast<std::size_t>(a)] = parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(a)])];
        a = parent[static_cast<std::size_t>(a)];
    }
    return a;
}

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
    const double level = 2 * sum / static_cast<double>(n);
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

}  // namespace

Status pictureDetail(const PictureView& picture, std::vector<double>& detail) noexcept {
    detail.clear();
    if (picture.width < 0 || picture.height < 0 || std::int64_t{picture.width} * picture.height > kMostPixels)
        return Status::UnsupportedSize;
    const std::size_t n = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
    if (n > 0 && (picture.pixels == nullptr || picture.stride < static_cast<std::size_t>(picture.width)))
        return Status::SizeMismatch;
    const std::int32_t width = picture.width, height = picture.height;
    try {
        if (n == 0) return Status::Ok;
        std::vector<double> gray(n);
        for (std::int32_t y = 0; y < height; ++y) {
            const std::uint32_t* row = picture.pixels + static_cast<std::size_t>(y) * picture.stride;
            for (std::int32_t x = 0; x < width; ++x) {
                const std::uint32_t p = row[x];
                gray[at(x, y, width)] = 0.299 * ((p >> 16) & 0xFF) + 0.587 * ((p >> 8) & 0xFF) + 0.114 * (p & 0xFF);
            }
        }
        detail = gray;
        boxMean(detail, width, height, 1);
        for (std::size_t i = 0; i < n; ++i) detail[i] = std::fabs(gray[i] - detail[i]);
        const std::int32_t side = std::min(width, height);
        boxMean(detail, width, height, std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(side / 64.0))));
        for (double& d : detail) d = std::max(d, 0.0);
        // The 99th percentile, between the two values about it as the fraction says.
        std::vector<double> sorted = detail;
        const double rank = 0.99 * static_cast<double>(n - 1);
        const auto below = static_cast<std::size_t>(rank);
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(below), sorted.end());
        const double low = sorted[below];
        const double high =
            below + 1 < n ? *std::min_element(sorted.begin() + static_cast<std::ptrdiff_t>(below) + 1, sorted.end()) : low;
        const double top = std::max(low + (rank - static_cast<double>(below)) * (high - low), 1e-9);
        for (double& d : detail) d = std::min(d / top, 1.0);
    } catch (const std::bad_alloc&) {
        detail.clear();
        return Status::OutOfMemory;
    }
    return Status::Ok;
}

Status subjectCrop(const MapView& map, const MapView& detail, std::int32_t cropWidth, std::int32_t cropHeight,
                   Crop& crop) noexcept {
    std::size_t n = 0;
    const Status size = checkPair(map, detail, n);
    if (size != Status::Ok) return size;
    if (n == 0 || cropWidth < 1 || cropHeight < 1) return Status::UnsupportedSize;
    const std::int32_t width = map.width, height = map.height;
    const std::int32_t cw = std::min(cropWidth, width), ch = std::min(cropHeight, height);
    try {
        const std::vector<double> w = weighted(map, detail, true);
        const std::size_t tw = static_cast<std::size_t>(width) + 1;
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
        if (!(total > 0)) {
            crop = {(width - cw) / 2, (height - ch) / 2, cw, ch};
            return Status::Ok;
        }
        const auto sum = [&](std::int32_t x, std::int32_t y, std::int32_t sw, std::int32_t sh) {
            const double* top = table.data() + static_cast<std::size_t>(y) * tw;
            const double* bottom = top + static_cast<std::size_t>(sh) * tw;
            return bottom[x + sw] - top[x + sw] - bottom[x] + top[x];
        };
        const std::int32_t band = std::min(
            {std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(std::min(width, height) / 100.0))), cw, ch});
        const std::int32_t nx = width - cw + 1, ny = height - ch + 1;
        double most = 0;
        for (std::int32_t y = 0; y < ny; ++y)
            for (std::int32_t x = 0; x < nx; ++x) most = std::max(most, sum(x, y, cw, ch));
        const double mean = total / static_cast<double>(n);
        const double perUnitEdge = kEdgeCutPenalty * most / mean / 4;
        std::vector<double> score(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny));
        double best = -1e300;
        for (std::int32_t y = 0; y < ny; ++y)
            for (std::int32_t x = 0; x < nx; ++x) {
                const double sides = (sum(x, y, band, ch) + sum(x + cw - band, y, band, ch)) / (band * static_cast<double>(ch)) +
                                     (sum(x, y, cw, band) + sum(x, y + ch - band, cw, band)) / (band * static_cast<double>(cw));
                const double s = sum(x, y, cw, ch) - perUnitEdge * sides;
                score[at(x, y, nx)] = s;
                best = std::max(best, s);
            }
        const double enough = best - std::fabs(best) * (kSubjectTiePercent / 100.0);
        const double tx = sx / total - cw / 2.0, ty = sy / total - ch / 2.0;
        bool found = false;
        double nearest = 0;
        for (std::int32_t y = 0; y < ny; ++y)
            for (std::int32_t x = 0; x < nx; ++x) {
                if (score[at(x, y, nx)] < enough) continue;
                const double d = (x - tx) * (x - tx) + (y - ty) * (y - ty);
                if (!found || d < nearest) {
                    found = true;
                    nearest = d;
                    crop = {x, y, cw, ch};
                }
            }
    } catch (const std::bad_alloc&) {
        return Status::OutOfMemory;
    }
    return Status::Ok;
}

Status subjectCropOfPicture(const MapView& map, const MapView& detail, std::int32_t pictureWidth,
                            std::int32_t pictureHeight, std::int32_t cropWidth, std::int32_t cropHeight,
                            Crop& crop) noexcept {
    if (cropWidth < 1 || cropHeight < 1 || pictureWidth < 1 || pictureHeight < 1 || map.width < 1 ||
        map.height < 1)
        return Status::UnsupportedSize;
    Crop onMap;
    const Status status = subjectCrop(map, detail, sideOnMap(cropWidth, pictureWidth, map.width),
                                      sideOnMap(cropHeight, pictureHeight, map.height), onMap);
    if (status == Status::Ok)
        crop = placedOnPicture(onMap, map.width, map.height, pictureWidth, pictureHeight,
                               std::min(cropWidth, pictureWidth), std::min(cropHeight, pictureHeight));
    return status;
}

Status subjectCropForAspectOfPicture(const MapView& map, const MapView& detail, std::int32_t pictureWidth,
                                     std::int32_t pictureHeight, std::int32_t aspectWidth, std::int32_t aspectHeight,
                                     Crop& crop) noexcept {
    if (aspectWidth < 1 || aspectHeight < 1 || pictureWidth < 1 || pictureHeight < 1 || map.width < 1 ||
        map.height < 1)
        return Status::UnsupportedSize;
    const Crop onMapWindow = aspectWindow(map.width, map.height, aspectWidth, aspectHeight);
    Crop onMap;
    const Status status = subjectCrop(map, detail, onMapWindow.width, onMapWindow.height, onMap);
    if (status != Status::Ok) return status;
    const Crop window = aspectWindow(pictureWidth, pictureHeight, aspectWidth, aspectHeight);
    crop = placedOnPicture(onMap, map.width, map.height, pictureWidth, pictureHeight, window.width, window.height);
    return Status::Ok;
}

Status subjectMask(const MapView& map, const MapView& detail, std::uint8_t* mask, std::size_t maskSize) noexcept {
    std::size_t n = 0;
    const Status size = checkPair(map, detail, n);
    if (size != Status::Ok) return size;
    if (n == 0) return Status::Ok;
    if (mask == nullptr || maskSize < n) return Status::SizeMismatch;
    try {
        Parts parts;
        subjectParts(weighted(map, detail, false), map.width, map.height, parts);
        for (std::size_t i = 0; i < n; ++i) mask[i] = parts.mask[i] ? 255 : 0;
    } catch (const std::bad_alloc&) {
        return Status::OutOfMemory;
    }
    return Status::Ok;
}

Status subjectRegions(const MapView& map, const MapView& detail, std::size_t limit,
                      std::vector<Region>& regions) noexcept {
    regions.clear();
    std::size_t n = 0;
    const Status size = checkPair(map, detail, n);
    if (size != Status::Ok) return size;
    if (n == 0) return Status::Ok;
    const std::int32_t width = map.width, height = map.height;
    try {
        const std::vector<double> w = weighted(map, detail, false);
        Parts parts;
        subjectParts(w, width, height, parts);
        struct Sums {
            std::int32_t minX = 0, minY = 0, maxX = -1, maxY = -1;
            std::int64_t pixels = 0;
            double held = 0, saliency = 0, sx = 0, sy = 0;
        };
        std::vector<Sums> sums(static_cast<std::size_t>(parts.count));
        for (std::int32_t y = 0; y < height; ++y) {
            const double* r = map.values + static_cast<std::size_t>(y) * map.stride;
            for (std::int32_t x = 0; x < width; ++x) {
                const std::int32_t l = parts.labels[at(x, y, width)];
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
                s.held += w[at(x, y, width)];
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
