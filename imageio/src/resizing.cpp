/*
 * Changes the size of pictures in two ways: a filtered resample to an exact width and height
 * through stb_image_resize, and a reduction by a whole factor that averages square blocks until
 * the longest side fits a bound. The reduction exists in place and from a view into a new picture;
 * both get their factor and their averages from the same two helpers. Pixels are 32-bit words with
 * red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7. Results come back as a Status, and
 * running out of memory is caught here rather than thrown.
 */
#include <algorithm>
#include <new>
#include <vector>

#include "orlivane/pictures.h"

#ifdef ORLIVANE_HAVE_RESIZE
#include <stb_image_resize.h>
#endif

namespace orlivane {

Status resizePicture(const PictureView& picture, std::int32_t width, std::int32_t height, Picture& resized) {
    // The output is emptied before anything is checked, so each early return leaves it empty. The
    // view must therefore not look into `resized`.
    resized = Picture{};
    if (picture.width <= 0 || picture.height <= 0 || width <= 0 || height <= 0) return Status::UnsupportedSize;
    // The products are taken in 64 bits because two 32-bit sides can overflow: 65536 x 32768 is
    // 2^31, one more than the limit, and is refused.
    if (std::int64_t{width} * height > 0x7FFFFFFF || std::int64_t{picture.width} * picture.height > 0x7FFFFFFF)
        return Status::UnsupportedSize;
    // The stride counts pixels, not bytes, and may be larger than the width when rows have gaps
    // between them.
    if (picture.pixels == nullptr || picture.stride < static_cast<std::size_t>(picture.width)) return Status::SizeMismatch;
#ifdef ORLIVANE_HAVE_RESIZE
    try {
        const std::size_t w = static_cast<std::size_t>(picture.width), h = static_cast<std::size_t>(picture.height);
        std::vector<unsigned char> in(w * h * 3), out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x) {
                // The source is indexed by its stride and the copy by its width, so gaps between
                // rows are dropped on the way.
                const std::uint32_t p = picture.pixels[y * picture.stride + x];
                unsigned char* rgb = &in[(y * w + x) * 3];
                rgb[0] = static_cast<unsigned char>(p >> 16);
                rgb[1] = static_cast<unsigned char>(p >> 8);
                rgb[2] = static_cast<unsigned char>(p);
            }
        // Catmull-Rom on the stored values, as photo tools resample by default; edges clamped.
        if (!stbir_resize_uint8_generic(in.data(), picture.width, picture.height, static_cast<int>(w * 3), out.data(),
                                        width, height, width * 3, 3, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
                                        STBIR_FILTER_CATMULLROM, STBIR_COLORSPACE_LINEAR, nullptr))
            return Status::OutOfMemory;
        resized.width = width;
        resized.height = height;
        resized.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        for (std::size_t i = 0; i < resized.pixels.size(); ++i)
            resized.pixels[i] = (std::uint32_t{out[3 * i]} << 16) | (std::uint32_t{out[3 * i + 1]} << 8) | out[3 * i + 2];
    } catch (const std::bad_alloc&) {
        // The size was set before the pixels were allocated; the reset keeps a caller from seeing
        // a width and height without pixels.
        resized = Picture{};
        return Status::OutOfMemory;
    }
    return Status::Ok;
#else
    // The arguments are checked in this build too, so a bad size still gives UnsupportedSize here.
    return Status::NoCodec;
#endif
}

namespace {

// Whole k x k block means from `from` (w x h, `stride` apart) into `to` (rows packed). `to`
// may be `from` itself: each block row is written only over pixels already read.
void blockMeans(const std::uint32_t* from, std::size_t stride, std::int32_t width, std::int32_t height, std::int32_t k,
                std::uint32_t* to, std::vector<std::uint64_t>& sums) {
    // Rounded up, so that the cut blocks at the right and bottom edges get a pixel too: width 10
    // with k = 4 gives 3 blocks, of 4, 4 and 2 columns.
    const std::int32_t w = (width + k - 1) / k, h = (height + k - 1) / k;
    for (std::int32_t by = 0; by < h; ++by) {
        // Four sums a block: red, green, blue and the number of pixels. The caller sizes the
        // vector to 4 * w, and it is cleared for each block row.
        std::fill(sums.begin(), sums.end(), 0);
        const std::int32_t y1 = std::min(height, (by + 1) * k);
        for (std::int32_t y = by * k; y < y1; ++y) {
            const std::uint32_t* row = from + static_cast<std::size_t>(y) * stride;
            // Block by block: no division a pixel.
            for (std::int32_t bx = 0; bx < w; ++bx) {
                std::uint64_t* s = &sums[static_cast<std::size_t>(bx) * 4];
                const std::int32_t x1 = std::min(width, (bx + 1) * k);
                for (std::int32_t x = bx * k; x < x1; ++x) {
                    const std::uint32_t p = row[x];
                    s[0] += (p >> 16) & 0xFF;
                    s[1] += (p >> 8) & 0xFF;
                    s[2] += p & 0xFF;
                }
                // Counts the pixels really inside, so that a cut block is divided by its own size
                // and not by k * k.
                s[3] += static_cast<std::uint64_t>(x1 - bx * k);
            }
        }
        for (std::int32_t bx = 0; bx < w; ++bx) {
            const std::uint64_t* s = &sums[static_cast<std::size_t>(bx) * 4];
            // Rounds to the nearest, halves up, in whole numbers: a sum of 10 over 4 pixels gives
            // (20 + 4) / 8 = 3, a sum of 9 gives 22 / 8 = 2.
            auto mean = [&](std::uint64_t v) { return static_cast<std::uint32_t>((2 * v + s[3]) / (2 * s[3])); };
            to[static_cast<std::size_t>(by) * static_cast<std::size_t>(w) + static_cast<std::size_t>(bx)] =
                (mean(s[0]) << 16) | (mean(s[1]) << 8) | mean(s[2]);
        }
    }
}

// The smallest k that brings the longest side within maxSide, which must be at least 1. For 1000
// and 300 it is 1299 / 300 = 4, giving 250; k = 3 would still leave 334.
std::int32_t reductionFactor(std::int32_t width, std::int32_t height, std::int32_t maxSide) {
    const std::int32_t longest = std::max(width, height);
    return longest <= maxSide ? 1 : (longest + maxSide - 1) / maxSide;
}

}  // namespace

Status reducePicture(Picture& picture, std::int32_t maxSide) {
    if (maxSide < 1) return Status::UnsupportedSize;
    const std::int32_t k = reductionFactor(picture.width, picture.height, maxSide);
    if (k == 1) return Status::Ok;
    const std::int32_t w = (picture.width + k - 1) / k, h = (picture.height + k - 1) / k;
    // Allocated before a pixel is changed, so that OutOfMemory leaves the picture as it was.
    std::vector<std::uint64_t> sums;
    try {
        sums.resize(static_cast<std::size_t>(w) * 4);
    } catch (const std::bad_alloc&) {
        return Status::OutOfMemory;
    }
    blockMeans(picture.pixels.data(), static_cast<std::size_t>(picture.width), picture.width, picture.height, k,
               picture.pixels.data(), sums);
    picture.width = w;
    picture.height = h;
    // With k at least 2 the result is smaller than the source, so this only cuts off the tail
    // behind the packed means.
    picture.pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    picture.pixels.shrink_to_fit();
    return Status::Ok;
}

Status reducePicture(const PictureView& picture, std::int32_t maxSide, Picture& reduced) {
    reduced = Picture{};
    if (maxSide < 1 || picture.width <= 0 || picture.height <= 0) return Status::UnsupportedSize;
    if (picture.pixels == nullptr || picture.stride < static_cast<std::size_t>(picture.width)) return Status::SizeMismatch;
    // A factor of 1 takes no short cut here: blocks of one pixel copy the picture, packing its
    // rows and clearing the top byte of each word.
    const std::int32_t k = reductionFactor(picture.width, picture.height, maxSide);
    const std::int32_t w = (picture.width + k - 1) / k, h = (picture.height + k - 1) / k;
    try {
        std::vector<std::uint64_t> sums(static_cast<std::size_t>(w) * 4);
        reduced.pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
        blockMeans(picture.pixels, picture.stride, picture.width, picture.height, k, reduced.pixels.data(), sums);
    } catch (const std::bad_alloc&) {
        reduced = Picture{};
        return Status::OutOfMemory;
    }
    reduced.width = w;
    reduced.height = h;
    return Status::Ok;
}

}  // namespace orlivane
