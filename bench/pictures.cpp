/*
 * Makes benchmark pictures in memory and writes them as files. The pixels come either from
 * interpolating a loaded photograph or from a computed colour sequence, and both are packed rows
 * that writePicture hands to the library's own saver. Failures become std::runtime_error.
 */
#include "pictures.h"

#include <stdexcept>

#include "orlivane/image_file_handler.h"

namespace orlivane::bench {

Pixels upscaledPhoto(const std::string& bmpPath, std::int32_t width, std::int32_t height) {
    ImageFileHandler handler;
    PixelBuffer source;
    std::int32_t sw = 0, sh = 0;
    if (handler.loadPixels(bmpPath, source, sw, sh) != 1 || sw < 2 || sh < 2)
        throw std::runtime_error("cannot load " + bmpPath + ": " + handler.statusText);
    Pixels out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    // Fixed point with 16 fraction bits: deterministic on every machine.
    for (std::int32_t y = 0; y < height; ++y) {
        // Maps the first row to source row 0 and the last exactly to sh - 1. With sh = 3 and
        // height = 5, y = 1 gives 32768: source row 0, half way to row 1. On the last row y1 is
        // clamped and wy is 0.
        const std::int64_t fy = static_cast<std::int64_t>(y) * (sh - 1) * 65536 / (height > 1 ? height - 1 : 1);
        const std::int32_t y0 = static_cast<std::int32_t>(fy >> 16), y1 = std::min(y0 + 1, sh - 1);
        const std::int64_t wy = fy & 0xFFFF;
        for (std::int32_t x = 0; x < width; ++x) {
            const std::int64_t fx = static_cast<std::int64_t>(x) * (sw - 1) * 65536 / (width > 1 ? width - 1 : 1);
            const std::int32_t x0 = static_cast<std::int32_t>(fx >> 16), x1 = std::min(x0 + 1, sw - 1);
            const std::int64_t wx = fx & 0xFFFF;
            std::uint32_t pixel = 0;
            for (int shift = 0; shift < 24; shift += 8) {
                auto at = [&](std::int32_t xx, std::int32_t yy) {
                    return static_cast<std::int64_t>((source[static_cast<std::size_t>(yy) * sw + xx] >> shift) & 0xFF);
                };
                const std::int64_t top = at(x0, y0) * (65536 - wx) + at(x1, y0) * wx;
                const std::int64_t bottom = at(x0, y1) * (65536 - wx) + at(x1, y1) * wx;
                // Two weightings by 65536 scale the value by 2^32, so adding 2^31 rounds to
                // nearest. Half way between 10 and 20 gives 15, and the result cannot pass 255, so
                // no channel spills into the next.
                const std::int64_t v = (top * (65536 - wy) + bottom * wy + (std::int64_t{1} << 31)) >> 32;
                pixel |= static_cast<std::uint32_t>(v) << shift;
            }
            out[static_cast<std::size_t>(y) * width + x] = pixel;
        }
    }
    return out;
}

Pixels allDifferentColours(std::int32_t width, std::int32_t height) {
    Pixels out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    if (out.size() > (std::size_t{1} << 24)) throw std::runtime_error("more pixels than colours");
    // An odd multiplier permutes the 2^24 colours.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint32_t>(i * 0x9E3779B1u) & 0xFFFFFF;
    return out;
}

void writePicture(const std::string& path, const Pixels& pixels, std::int32_t width, std::int32_t height) {
    ImageFileHandler handler;
    const std::size_t slash = path.find_last_of('/');
    // Keeps the slash, as the folder is joined directly to the name: "out/a.bmp" gives "out/".
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    // The name is folder + base name + ".bmp": path itself for a path ending in ".bmp".
    handler.saveMap(pixels, width, height, path, folder, "");
    if (handler.statusText != "OK") throw std::runtime_error("cannot write " + path);
}

}  // namespace orlivane::bench
