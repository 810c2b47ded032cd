#include "orlivane/subject.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "map_values.h"
#include "plane_shapes.h"
#include "subject_grid.h"
#include "window_placement.h"

namespace orlivane {

namespace {

// The crop on the grid's weights, a window of cw x ch (at most the grid's sides).
void gridCrop(const std::vector<double>& w, std::int32_t width, std::int32_t height, std::int32_t cw, std::int32_t ch,
              Crop& crop) {
    const std::size_t n = w.size();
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
        return;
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
            const double sides =
                (sum(x, y, band, ch) + sum(x + cw - band, y, band, ch)) / (band * static_cast<double>(ch)) +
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
}

// A window of the grid, its size from the picture's, placed back on the picture.
Status subjectCropOnGrid(const MapView& map, const MapView& detail, std::int32_t pictureWidth,
                         std::int32_t pictureHeight, std::int32_t cropWidth, std::int32_t cropHeight, bool byAspect,
                         Crop& crop) noexcept {
    std::size_t n = 0;
    const Status size = checkPair(map, detail, n);
    if (size != Status::Ok) return size;
    if (n == 0 || cropWidth < 1 || cropHeight < 1 || pictureWidth < 1 || pictureHeight < 1)
        return Status::UnsupportedSize;
    try {
        Grid g;
        buildGrid(map, detail, g);
        Crop onGrid, window;
        if (byAspect) {
            onGrid = aspectWindow(g.width, g.height, cropWidth, cropHeight);
            window = aspectWindow(pictureWidth, pictureHeight, cropWidth, cropHeight);
        } else {
            onGrid = {0, 0, std::min(sideOnMap(cropWidth, pictureWidth, g.width), g.width),
                      std::min(sideOnMap(cropHeight, pictureHeight, g.height), g.height)};
            window = {0, 0, std::min(cropWidth, pictureWidth), std::min(cropHeight, pictureHeight)};
        }
        gridCrop(weightsOf(g, true), g.width, g.height, onGrid.width, onGrid.height, onGrid);
        crop = placedOnPicture(onGrid, g.width, g.height, pictureWidth, pictureHeight, window.width, window.height);
    } catch (const std::bad_alloc&) {
        return Status::OutOfMemory;
    }
    return Status::Ok;
}

}  // namespace

Status subjectCrop(const MapView& map, const MapView& detail, std::int32_t cropWidth, std::int32_t cropHeight,
                   Crop& crop) noexcept {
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
    return subjectCropOnGrid(map, detail, pictureWidth, pictureHeight, aspectWidth, aspectHeight, true, crop);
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
