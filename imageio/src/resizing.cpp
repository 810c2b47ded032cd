/*
 * Changes the size of packed 0x00RRGGBB pictures in two ways: resampling to an exact size with a
 * filter, and shrinking by a whole factor with block averages. The resampling needs the optional
 * stb library, while the averaging is plain integer arithmetic and is compiled in either case.
 * Both forms of the reduction check their input, take the factor from one shared calculation and
 * run the same averaging loop, one in place and one into a separate picture. Strides count pixels,
 * not bytes. Failures come back as a Status, and running out of memory is caught here, not thrown
 * to the caller.
 */
#include <algorithm>
#include <new>
#include <vector>

#include "orlivane/size_rule.h"
#include "orlivane/pictures.h"

#ifdef ORLIVANE_HAVE_RESIZE
#include <stb_image_resize.h>
#endif

namespace orlivane {

Status resizePicture(const PictureView& picture, std::int32_t width, std::int32_t height, Picture& resized) {
    // The result is emptied before the source is read, so the view must not point into the pixels
    // of `resized` itself.
    resized = Picture{};
    if (picture.width <= 0 || picture.height <= 0 || width <= 0 || height <= 0) return Status::UnsupportedSize;
    if (!withinSizeRule(width, height) || !withinSizeRule(picture.width, picture.height))
        return Status::UnsupportedSize;
    if (picture.pixels == nullptr || picture.stride < static_cast<std::size_t>(picture.width))
        return Status::SizeMismatch;
    if (width == picture.width && height == picture.height) {
        // A thumbnail that is not enlarged is its window as it is: no filter passes over it.
        try {
            resized.width = width;
            resized.height = height;
            resized.pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
            // Copying row by row drops the padding of a stride wider than the picture. Pixels are
            // copied whole here, bits 24-31 included, while the filtered path below leaves those
            // bits zero.
            for (std::int32_t y = 0; y < height; ++y) {
                const std::uint32_t* row = picture.pixels + static_cast<std::size_t>(y) * picture.stride;
                resized.pixels.insert(resized.pixels.end(), row, row + width);
            }
        } catch (const std::bad_alloc&) {
            // The sides were set before the reservation that failed, so they are cleared too: no
            // picture is left with sides but no pixels.
            resized = Picture{};
            return Status::OutOfMemory;
        }
        return Status::Ok;
    }
#ifdef ORLIVANE_HAVE_RESIZE
    try {
        const std::size_t w = static_cast<std::size_t>(picture.width), h = static_cast<std::size_t>(picture.height);
        // Tightly packed red, green, blue bytes without row padding, which is why the strides
        // given to the library are just the width times 3.
        std::vector<unsigned char> in(w * h * 3),
            out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x) {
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
            resized.pixels[i] =
                (std::uint32_t{out[3 * i]} << 16) | (std::uint32_t{out[3 * i + 1]} << 8) | out[3 * i + 2];
    } catch (const std::bad_alloc&) {
        resized = Picture{};
        return Status::OutOfMemory;
    }
    return Status::Ok;
#else
    // Without the library only a request for the unchanged size succeeds, through the copy above.
    return Status::NoCodec;
#endif
}

namespace {

// Whole k x k block means from `from` (width x height, `stride` apart) into `to` (rows
// packed, out.width x out.height). `to` may be `from` itself: each block row is written only
// over pixels already read. Positions in 64 bits: a block's end may pass 2^31 - 1.
void blockMeans(const std::uint32_t* from, std::size_t stride, std::int64_t width, std::int64_t height, std::int64_t k,
                std::uint32_t* to, std::int64_t w, std::int64_t h, std::vector<std::uint64_t>& sums) {
    for (std::int64_t by = 0; by < h; ++by) {
        // Four sums for each block column: red, green, blue and the number of pixels added. They
        // start again at zero for each block row, so `sums` must hold at least w * 4 entries.
        std::fill(sums.begin(), sums.end(), 0);
        // The last block row may be cut short: with height 10 and k 4 it covers rows 8 and 9 only.
        const std::int64_t y1 = std::min(height, (by + 1) * k);
        for (std::int64_t y = by * k; y < y1; ++y) {
            const std::uint32_t* row = from + static_cast<std::size_t>(y) * stride;
            // Block by block: no division a pixel.
            for (std::int64_t bx = 0; bx < w; ++bx) {
                std::uint64_t* s = &sums[static_cast<std::size_t>(bx) * 4];
                const std::int64_t x1 = std::min(width, (bx + 1) * k);
                for (std::int64_t x = bx * k; x < x1; ++x) {
                    const std::uint32_t p = row[x];
                    s[0] += (p >> 16) & 0xFF;
                    s[1] += (p >> 8) & 0xFF;
                    s[2] += p & 0xFF;
                }
                // Counting the pixels really added, not k * k, keeps the cut blocks at the right
                // and bottom edges from coming out too dark.
                s[3] += static_cast<std::uint64_t>(x1 - bx * k);
            }
        }
        for (std::int64_t bx = 0; bx < w; ++bx) {
            const std::uint64_t* s = &sums[static_cast<std::size_t>(bx) * 4];
            // Rounds to the nearest value, halves up: a sum of 10 over 4 pixels gives (20 + 4) / 8
            // = 3. A mean cannot pass 255, so no channel spills into the next. The count is never
            // zero because w and h are rounded up from the sides, which leaves at least one pixel
            // in each block.
            auto mean = [&](std::uint64_t v) { return static_cast<std::uint32_t>((2 * v + s[3]) / (2 * s[3])); };
            to[static_cast<std::size_t>(by * w + bx)] = (mean(s[0]) << 16) | (mean(s[1]) << 8) | mean(s[2]);
        }
    }
}

// The reduced size: the smallest whole factor k that brings the longest side to at most
// maxSide, and the sides divided by it, rounded up. In 64 bits: a side near 2^31 - 1 plus
// k - 1 does not fit 32.
struct Reduction {
    std::int64_t k = 1, width = 0, height = 0;
};
// For 1001 x 601 and maxSide 300, k is 1300 / 300 = 4 and the result is 251 x 151. A zero side
// stays zero. maxSide must be at least 1, which callers check first.
Reduction reductionOf(std::int32_t width, std::int32_t height, std::int32_t maxSide) {
    const std::int64_t longest = std::max(width, height);
    const std::int64_t k = longest <= maxSide ? 1 : (longest + maxSide - 1) / maxSide;
    return {k, (width + k - 1) / k, (height + k - 1) / k};
}

// Sides that are not negative, and a buffer that holds width x height pixels.
Status checkReducible(std::int32_t width, std::int32_t height, std::int32_t maxSide, std::size_t available) {
    if (maxSide < 1 || width < 0 || height < 0) return Status::UnsupportedSize;
    const auto w = static_cast<std::uint64_t>(width), h = static_cast<std::uint64_t>(height);
    // Dividing avoids a product that could overflow and gives the same answer: 5 x 3 pixels in a
    // buffer of 14 fail, since 14 / 3 is 4.
    return h == 0 || w <= available / h ? Status::Ok : Status::SizeMismatch;
}

}  // namespace

Status reducePicture(Picture& picture, std::int32_t maxSide) {
    const Status checked = checkReducible(picture.width, picture.height, maxSide, picture.pixels.size());
    if (checked != Status::Ok) return checked;
    const Reduction r = reductionOf(picture.width, picture.height, maxSide);
    if (r.k == 1) return Status::Ok;
    // Allocated before any pixel is overwritten, so a failure here leaves the picture as it was.
    std::vector<std::uint64_t> sums;
    try {
        sums.resize(static_cast<std::size_t>(r.width) * 4);
    } catch (const std::bad_alloc&) {
        return Status::OutOfMemory;
    }
    if (r.width > 0)
        blockMeans(picture.pixels.data(), static_cast<std::size_t>(picture.width), picture.width, picture.height, r.k,
                   picture.pixels.data(), r.width, r.height, sums);
    picture.width = static_cast<std::int32_t>(r.width);
    picture.height = static_cast<std::int32_t>(r.height);
    // The means lie packed at the front of the buffer, so cutting off the tail keeps exactly the
    // reduced picture.
    picture.pixels.resize(static_cast<std::size_t>(r.width * r.height));
    picture.pixels.shrink_to_fit();
    return Status::Ok;
}

Status reducePicture(const PictureView& picture, std::int32_t maxSide, Picture& reduced) {
    reduced = Picture{};
    // Unlike the in-place form, a picture with a zero side is refused here.
    if (maxSide < 1 || picture.width <= 0 || picture.height <= 0) return Status::UnsupportedSize;
    if (picture.pixels == nullptr || picture.stride < static_cast<std::size_t>(picture.width))
        return Status::SizeMismatch;
    // A factor of 1 is not a special case here: blocks of one pixel copy the colours, dropping row
    // padding and bits 24-31.
    const Reduction r = reductionOf(picture.width, picture.height, maxSide);
    try {
        std::vector<std::uint64_t> sums(static_cast<std::size_t>(r.width) * 4);
        reduced.pixels.resize(static_cast<std::size_t>(r.width * r.height));
        blockMeans(picture.pixels, picture.stride, picture.width, picture.height, r.k, reduced.pixels.data(), r.width,
                   r.height, sums);
    } catch (const std::bad_alloc&) {
        reduced = Picture{};
        return Status::OutOfMemory;
    }
    reduced.width = static_cast<std::int32_t>(r.width);
    reduced.height = static_cast<std::int32_t>(r.height);
    return Status::Ok;
}

}  // namespace orlivane
