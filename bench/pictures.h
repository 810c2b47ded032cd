#ifndef ORLIVANE_BENCH_PICTURES_H
#define ORLIVANE_BENCH_PICTURES_H

#include <cstdint>
#include <string>
#include <vector>

namespace orlivane::bench {

using Pixels = std::vector<std::uint32_t>;

// The bundled photograph scaled to width x height with bilinear interpolation: a picture
// that repeats its colours the way a photograph does.
Pixels upscaledPhoto(const std::string& bmpPath, std::int32_t width, std::int32_t height);

// Every pixel a different colour (width x height at most 2^24): no colour repeats.
Pixels allDifferentColours(std::int32_t width, std::int32_t height);

// Writes top-down packed pixels as a 24-bit BMP file.
void writePicture(const std::string& path, const Pixels& pixels, std::int32_t width, std::int32_t height);

}  // namespace orlivane::bench

#endif
