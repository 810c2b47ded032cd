#ifndef ORLIVANE_PICTURE_H
#define ORLIVANE_PICTURE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orlivane {

// Packed 0x00RRGGBB pixels, row-major, top row first, each row left to right.
using PixelBuffer = std::vector<std::uint32_t>;

// A picture in someone else's memory: row y starts at pixels + y * stride and holds width
// packed pixels. Bits 24-31 of a pixel are ignored wherever pixels are read.
struct PictureView {
    const std::uint32_t* pixels = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::size_t stride = 0;  // pixels from one row's start to the next, at least width
};

// The format a picture was decoded from, told by the file's first bytes.
enum class PictureFormat { Unknown, Bmp, Png, Jpeg, Webp, Tiff, Gif, Heif };

// A picture that owns its pixels: exactly width x height of them, rows packed.
struct Picture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    PixelBuffer pixels;
    // What it was decoded from (kept through reducePicture and the EXIF turn); Unknown for a
    // picture made otherwise.
    PictureFormat format = PictureFormat::Unknown;

    PictureView view() const { return {pixels.data(), width, height, width > 0 ? static_cast<std::size_t>(width) : 0}; }
};

// A view of width x height packed pixels in `pixels`; a buffer that holds fewer gives a view
// that every operation refuses (SizeMismatch).
inline PictureView viewOf(const PixelBuffer& pixels, std::int32_t width, std::int32_t height) {
    const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
    const std::size_t h = height > 0 ? static_cast<std::size_t>(height) : 0;
    const bool fits = h == 0 || w <= pixels.size() / h;
    return {fits ? pixels.data() : nullptr, width, height, w};
}

}  // namespace orlivane

#endif
