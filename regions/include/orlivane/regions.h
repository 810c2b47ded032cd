#ifndef ORLIVANE_REGIONS_H
#define ORLIVANE_REGIONS_H

// Decisions from a saliency map: the point to centre on, a mask of what stands out, its
// regions, and the crop that keeps the most of it. Each takes a map of doubles and knows
// nothing of how it was made; a normalised map (0 to 255, as computeSaliencyMap gives with
// normalise) is what the thresholds and crops are made for. Every function is noexcept,
// single-threaded and deterministic: the same map gives the same answer on every machine.
// Sizes are refused as the rest of the core refuses them: UnsupportedSize for a negative
// size or one past 2^31 - 1 pixels, SizeMismatch for a view without values, a stride below
// the width or an output too short; OutOfMemory where working memory cannot be had.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "orlivane/map_view.h"
#include "orlivane/status.h"

namespace orlivane {

// Coordinates are continuous: pixel (x, y) covers [x, x + 1) x [y, y + 1), its centre is
// (x + 0.5, y + 0.5), and a picture's centre is (width / 2, height / 2).
struct Point {
    double x = 0, y = 0;
};

// The saliency-weighted centroid of the pixel centres, the sums taken in row-major order;
// the picture's centre when the map holds no saliency (all values 0 or below; negative and
// NaN values count as 0). An empty map is refused (UnsupportedSize).
Status focalPoint(const MapView& map, Point& point) noexcept;

// How saliencyMask chooses its level; a pixel is in the mask when its value is above it.
struct Threshold {
    // Of a fixed type, so that a number outside the enum (from a binding) is a value to refuse,
    // not undefined behaviour.
    enum Kind : int {
        Adaptive,    // twice the mean value (of the values, not of their gray levels), at most
                     // 255: the salient-region rule for such maps
        Fixed,       // `value` itself
        Otsu,        // Otsu's level of the map's gray levels (values + 0.5 truncated, 0 to 255)
        TopPercent,  // the `value` % of pixels with the highest values, ties at the edge all
                     // in, values of 0 never
    } kind = Adaptive;
    double value = 0;
};

// A 0/255 mask of width x height bytes, rows packed, and the level it was cut at. Levels
// are from 0 to 255, and every value counts as at most 255 against them (a normalised map's
// top may lie one rounding above 255, 255.00000000000003): level 255 marks nothing. For Otsu
// the mask holds the gray levels above it; for TopPercent the values at it or above, 0 %
// giving an empty mask and 100 % every pixel. Refused (UnsupportedThreshold): a kind
// outside the enum, a NaN value, a Fixed level outside 0..255, a TopPercent outside 0..100.
// Once the sizes pass, a refused mask is all 0, never left as it was.
Status saliencyMask(const MapView& map, const Threshold& threshold, std::uint8_t* mask, std::size_t maskSize,
                    double* level = nullptr) noexcept;

// A connected part of a mask, its pixels touching by side or corner.
struct Region {
    std::int32_t x = 0, y = 0, width = 0, height = 0;  // bounding box, in pixels
    std::int64_t pixels = 0;
    double saliencySum = 0;   // the map's values over its pixels, in row-major order
    double meanSaliency = 0;  // saliencySum / pixels
    Point centroid;           // of its pixel centres, unweighted
};

// Regions smaller than this share of the picture's pixels (and than one pixel) are dropped:
// speckle, not subjects.
constexpr double kSmallestRegionShare = 0.001;

// The 8-connected regions of a mask (nonzero bytes, width x height, rows packed) over its
// map, largest saliency sum first (ties: more pixels, then the first pixel met in row-major
// order), at most `limit` of them. Two passes of labelling with union-find: linear time, no
// recursion, one allocation of a label a pixel.
Status salientRegions(const std::uint8_t* mask, std::size_t maskSize, const MapView& map, std::size_t limit,
                      std::vector<Region>& regions) noexcept;

// A window of the picture, in pixels.
struct Crop {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
};

// Windows holding at least (100 - kCropTiePercent) % of the most saliency any window of
// their size holds count as tied. Measured on hand-labelled photographs, off-centre windows of
// them and subjects laid away from the centre (the crop benchmark): the plain most-saliency
// window loses to the centre crop on ordinary photographs, where the subject fills the
// frame and the most salient part of it (a face, an edge) pulls the window aside. The value
// is the least at which the crops keep more of the subject than the centre crop there; a
// larger one gives up more where the subject stands aside than it gains (bench/README.md).
constexpr int kCropTiePercent = 4;

// The window of cropWidth x cropHeight (each cut to the picture's side where larger) that
// holds the most saliency, over every position, exactly: a summed-area table of the gray
// levels in 64-bit integers, so that every window's sum is exact and the tie above is decided
// exactly whatever the order windows are met in. Of the tied windows, the one whose centre is
// nearest the focal point wins, then the topmost, then the leftmost. A size below 1 is refused.
Status bestCrop(const MapView& map, std::int32_t cropWidth, std::int32_t cropHeight, Crop& crop) noexcept;

// The largest window of aspect aspectWidth : aspectHeight that fits a width x height
// picture: the full height (or width) and the other side rounded down, at least 1. A size
// below 1 gives the empty window (0 x 0 at 0, 0): there is no such window.
Crop aspectWindow(std::int32_t width, std::int32_t height, std::int32_t aspectWidth,
                  std::int32_t aspectHeight) noexcept;

// That window of the map's picture, placed as bestCrop places it.
Status bestCropForAspect(const MapView& map, std::int32_t aspectWidth, std::int32_t aspectHeight, Crop& crop) noexcept;

// The same decisions for a pictureWidth x pictureHeight picture from the map of a reduced
// copy of it: the window is chosen on the map (a size scaled by the sides' ratios, rounded,
// at least 1) and given in the picture's pixels, of exactly the size (each side cut to the
// picture) or the aspect asked for, centred where the map's window was (rounded half away
// from zero) and moved inside the picture. For a map of the picture's own size, the same
// windows as bestCrop and bestCropForAspect. Picture sides below 1 are refused.
Status bestCropOfPicture(const MapView& map, std::int32_t pictureWidth, std::int32_t pictureHeight,
                         std::int32_t cropWidth, std::int32_t cropHeight, Crop& crop) noexcept;
Status bestCropForAspectOfPicture(const MapView& map, std::int32_t pictureWidth, std::int32_t pictureHeight,
                                  std::int32_t aspectWidth, std::int32_t aspectHeight, Crop& crop) noexcept;

}  // namespace orlivane

#endif
