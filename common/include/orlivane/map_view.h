#ifndef ORLIVANE_MAP_VIEW_H
#define ORLIVANE_MAP_VIEW_H

// A saliency map as the libraries that make maps and those that read them both see it.

#include <cstddef>
#include <cstdint>

namespace orlivane {

// A map in someone else's memory: row y starts at values + y * stride.
struct MapView {
    const double* values = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::size_t stride = 0;  // values from one row's start to the next, at least width
};

// The gray level of a normalised map value: value + 0.5, truncated toward zero, so halves
// round up (127.5 gives 128, 0.49999999999999994 gives 1 because the sum is exactly 1.0).
// For values from 0 to 255, as normalised maps hold.
inline int grayLevel(double value) { return static_cast<int>(value + 0.5); }

}  // namespace orlivane

#endif
