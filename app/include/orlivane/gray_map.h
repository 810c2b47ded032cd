#ifndef ORLIVANE_GRAY_MAP_H
#define ORLIVANE_GRAY_MAP_H

#include <cstdint>
#include <vector>

namespace orlivane {

// The gray level of a normalised map value: value + 0.5, truncated toward zero, so halves
// round up (127.5 gives 128, 0.49999999999999994 gives 1 because the sum is exactly 1.0).
inline int grayLevel(double value) { return static_cast<int>(value + 0.5); }

// Overwrites the first map.size() pixels with the gray level of each value, in red, green and
// blue alike (0x00VVVVVV). Values must lie from 0 to 255; `pixels` holds at least as many.
void mapToGray(const std::vector<double>& map, std::vector<std::uint32_t>& pixels);

}  // namespace orlivane

#endif
