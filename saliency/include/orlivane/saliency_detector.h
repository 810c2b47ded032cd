#ifndef ORLIVANE_SALIENCY_DETECTOR_H
#define ORLIVANE_SALIENCY_DETECTOR_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "orlivane/picture.h"
#include "orlivane/saliency.h"

namespace orlivane {

// One value per pixel, in the order of PixelBuffer: L*, a* or b*.
using ChannelPlane = std::vector<double>;
// One saliency value per pixel, in the order of PixelBuffer.
using SaliencyMap = std::vector<double>;

// height rows of width doubles in one contiguous block; entry (y, x) is the sum of a plane
// over rows 0..y and columns 0..x. Move-only: a table is as large as its picture.
class SummedAreaTable {
public:
    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    bool empty() const { return height_ == 0; }

    const double* row(std::int32_t y) const { return values_.get() + offset(y); }
    double* row(std::int32_t y) { return values_.get() + offset(y); }
    double at(std::int32_t y, std::int32_t x) const { return row(y)[x]; }

    // Gives the table height rows of width values, to be overwritten by the build; a
    // negative size on either side gives the empty 0 x 0 table. std::bad_alloc when the
    // memory cannot be had.
    void reset(std::int32_t width, std::int32_t height);

private:
    std::size_t offset(std::int32_t y) const { return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_); }
    struct Free {
        void operator()(double* p) const;
    };
    std::unique_ptr<double, Free> values_;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
};

// The saliency computation: CIE L*a*b* planes, summed-area tables over them, and the sum over
// three window sizes of the squared colour distance between each pixel and its window's mean.
// Every result is bit-for-bit that of the documented order of double-precision operations.
// Holds no state: one detector serves any number of computations. The documented interface
// over orlivane/saliency.h, whose functions also report why they refused their arguments.
// Nothing here throws but std::bad_alloc.
class SaliencyDetector {
public:
    SaliencyDetector() = default;
    virtual ~SaliencyDetector() = default;

    // Makes each plane exactly pixels.size() long and fills it with the L*, a* or b* of each
    // pixel (sRGB, D65 white 0.950456 / 1.088754). Bits 24-31 of a pixel are ignored.
    void convertToLab(const PixelBuffer& pixels, ChannelPlane& L, ChannelPlane& a, ChannelPlane& b);

    // Builds `table` from the first width x height values of `plane`: each entry is the
    // running sum of its row up to its column plus the finished entry above it. Negative
    // sizes, a pixel count past 2^31 - 1 or a plane shorter than width x height leave the
    // table empty (0 x 0).
    void buildSummedAreaTable(const ChannelPlane& plane, const std::int32_t& width, const std::int32_t& height,
                              SummedAreaTable& table);

    // Sum of the plane over columns x1..x2 of rows y1..y2 (inclusive), from at most four
    // entries. A first row or column of 0 or less touches the edge. x2 and y2 must lie
    // inside the table: nothing is bounds-checked.
    double windowSum(const SummedAreaTable& table, const std::int32_t& x1, const std::int32_t& y1,
                     const std::int32_t& x2, const std::int32_t& y2);

    // Fills `map` with width x height saliency values: for half-sizes r = m, m/2, m/4 (m the
    // shorter side), the squared L*a*b* distance between each pixel and the mean of its
    // (2r+1)-square window clipped to the picture. With `normalise`, the values are then
    // stretched to 0..255 (all 0.0 when their range is below 1). Negative sizes, a pixel
    // count past 2^31 - 1 or fewer than width x height pixels leave the map empty
    // (computeSaliencyMap says which).
    void computeSaliency(const PixelBuffer& pixels, const std::int32_t& width, const std::int32_t& height,
                         SaliencyMap& map, const bool& normalise);

    // computeSaliency from planes already converted: the same sums, for callers with their
    // own L*, a*, b* values. Planes shorter than width x height, like bad sizes, leave the
    // map empty.
    void computeSaliencyFromLab(const ChannelPlane& L, const ChannelPlane& a, const ChannelPlane& b,
                                const std::int32_t& width, const std::int32_t& height, SaliencyMap& map,
                                const bool& normalise);
};

}  // namespace orlivane

#endif
