#ifndef ORLIVANE_BITMAP_LAYOUT_H
#define ORLIVANE_BITMAP_LAYOUT_H

#include <cstdint>

namespace orlivane {

// Sizes of the 15 header fields after the signature, bfSize to biClrImportant.
inline constexpr int kHeaderFieldSizes[15] = {4, 2, 2, 4, 4, 4, 4, 2, 2, 4, 4, 4, 4, 4, 4};

inline constexpr std::int32_t kHeaderBytes = 54;

// Bytes of one 24-bit pixel row in the file: width x 3 rounded up to a multiple of 4.
inline constexpr std::int64_t bitmapRowSize(std::int64_t width) { return ((width * 24 + 31) / 32) * 4; }

}  // namespace orlivane

#endif
