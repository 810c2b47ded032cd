#ifndef ORLIVANE_PIXEL_ROWS_H
#define ORLIVANE_PIXEL_ROWS_H

// Rows of a 24-bit file (blue, green, red bytes) to and from packed 0x00RRGGBB pixels.

#include <cstddef>
#include <cstdint>

namespace orlivane {

// Bytes a row buffer needs past its count * 3 pixel bytes for unpackRow and packRow, which
// load and store in blocks of sixteen bytes.
inline constexpr std::size_t kRowSlack = 16;

// The row kernels of one instruction-set level, taken once by each read or write, as the
// saliency kernels are: the same bytes at every level.
struct PixelRowKernels {
    // count pixels from count * 3 bytes; the kRowSlack bytes after them are read but not used.
    void (*unpack)(const std::uint8_t* bytes, std::size_t count, std::uint32_t* pixels);
    // count * 3 bytes from count pixels (bits 24-31 dropped); the kRowSlack bytes after them
    // may be overwritten.
    void (*pack)(const std::uint32_t* pixels, std::size_t count, std::uint8_t* bytes);
};

// The kernels of the level in force now (cpuLevel()).
const PixelRowKernels& pixelRowKernels();

}  // namespace orlivane

#endif
