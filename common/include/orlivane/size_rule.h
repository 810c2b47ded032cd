#ifndef ORLIVANE_SIZE_RULE_H
#define ORLIVANE_SIZE_RULE_H

#include <cstdint>

namespace orlivane {

// Every count the libraries keep is a signed 32-bit integer: a side, a picture's pixels, a
// BMP file's bytes, its rows and offsets. Past this, UnsupportedSize.
constexpr std::int64_t kLargestCount = 2147483647;  // 2^31 - 1

// The rule for a picture: neither side negative, width x height pixels at most 2^31 - 1 (so
// that each side is too). In 64 bits: any two 32-bit sides multiply without overflow.
constexpr bool withinSizeRule(std::int64_t width, std::int64_t height) {
    return width >= 0 && height >= 0 && width <= kLargestCount && height <= kLargestCount &&
           (width == 0 || height <= kLargestCount / width);
}

}  // namespace orlivane

#endif
