#ifndef ORLIVANE_PLANE_SHAPES_H
#define ORLIVANE_PLANE_SHAPES_H

// Filters and labels over a width x height plane or 0/1 mask, rows packed, for the subject's
// decisions. Internal.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orlivane {

// The place of (x, y) in a plane of rows packed.
inline std::size_t at(std::int32_t x, std::int32_t y, std::int32_t width) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
}

// The mean over a square of 2r + 1 around each value, the edge values repeated outward, in place.
void boxMean(std::vector<double>& plane, std::int32_t width, std::int32_t height, std::int32_t r);

// A square of 2k + 1 of a 0/1 mask, the part of it inside the picture: all set (erode) or any
// set (dilate), in place.
void squareFilter(std::vector<std::uint8_t>& mask, std::int32_t width, std::int32_t height, std::int32_t k, bool erode);

// Labels of the pixels whose mask equals `value`, joined by side (and by corner when
// `corners`), each label its root's smallest number; -1 elsewhere. Returns the labels' count.
std::int32_t components(const std::vector<std::uint8_t>& mask, std::int32_t width, std::int32_t height,
                        std::uint8_t value, bool corners, std::vector<std::int32_t>& labels);

}  // namespace orlivane

#endif
