// The C functions the npm package calls: pictures as RGBA bytes in, maps as doubles, masks,
// boxes and points out, every status as the library's number (its text from
// orlivane_status_text). The package owns every buffer: it allocates them in the module's
// memory with malloc and frees them itself.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <new>
#include <vector>

#include "orlivane/pictures.h"
#include "orlivane/regions.h"
#include "orlivane/saliency.h"

using namespace orlivane;

namespace {

// RGBA bytes as packed 0x00RRGGBB pixels, alpha ignored.
bool pack(const std::uint8_t* rgba, std::int32_t width, std::int32_t height, PixelBuffer& pixels) {
    if (width < 0 || height < 0 || std::int64_t{width} * height > 0x7FFFFFFF) return false;
    try {
        pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (std::size_t i = 0; i < pixels.size(); ++i, rgba += 4)
        pixels[i] = (std::uint32_t{rgba[0]} << 16) | (std::uint32_t{rgba[1]} << 8) | rgba[2];
    return true;
}

MapView mapView(const double* map, std::int32_t width, std::int32_t height) {
    return {map, width, height, width > 0 ? static_cast<std::size_t>(width) : 0};
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE const char* orlivane_status_text(int status) { return statusMessage(static_cast<Status>(status)); }

EMSCRIPTEN_KEEPALIVE int orlivane_saliency_map(const std::uint8_t* rgba, std::int32_t width, std::int32_t height,
                                               int normalise, int lowMemory, double* map) {
    if (width < 0 || height < 0 || std::int64_t{width} * height > 0x7FFFFFFF) return static_cast<int>(Status::UnsupportedSize);
    PixelBuffer pixels;
    if (!pack(rgba, width, height, pixels)) return static_cast<int>(Status::OutOfMemory);
    SaliencyOptions options;
    options.normalise = normalise != 0;
    options.leanMemory = lowMemory != 0;
    options.pixels = PixelUse::GivenUp;  // our own packed copy
    const PictureView view{pixels.data(), width, height, static_cast<std::size_t>(width)};
    return static_cast<int>(computeSaliencyMap(view, map, pixels.size(), options));
}

EMSCRIPTEN_KEEPALIVE int orlivane_gray(const double* map, std::int32_t count, std::uint8_t* gray) {
    if (count < 0) return static_cast<int>(Status::UnsupportedSize);
    for (std::int32_t i = 0; i < count; ++i) gray[i] = static_cast<std::uint8_t>(grayLevel(map[i]));
    return 0;
}

EMSCRIPTEN_KEEPALIVE int orlivane_overlay(const std::uint8_t* rgba, const double* map, std::int32_t width,
                                          std::int32_t height, std::uint8_t* out) {
    PixelBuffer pixels;
    if (!pack(rgba, width, height, pixels)) return static_cast<int>(Status::OutOfMemory);
    std::vector<std::uint32_t> levels(pixels.size());
    mapToGray(map, pixels.size(), levels.data());
    for (std::uint32_t& l : levels) l &= 0xFF;
    overlayPixels(pixels.data(), levels.data(), pixels.size(), pixels.data());
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        out[4 * i] = static_cast<std::uint8_t>(pixels[i] >> 16);
        out[4 * i + 1] = static_cast<std::uint8_t>(pixels[i] >> 8);
        out[4 * i + 2] = static_cast<std::uint8_t>(pixels[i]);
        out[4 * i + 3] = 255;
    }
    return 0;
}

EMSCRIPTEN_KEEPALIVE int orlivane_focal_point(const double* map, std::int32_t width, std::int32_t height, double* xy) {
    Point p;
    const Status status = focalPoint(mapView(map, width, height), p);
    xy[0] = p.x;
    xy[1] = p.y;
    return static_cast<int>(status);
}

EMSCRIPTEN_KEEPALIVE int orlivane_mask(const double* map, std::int32_t width, std::int32_t height, int kind, double value,
                                       std::uint8_t* mask) {
    Threshold t{static_cast<Threshold::Kind>(kind), value};
    return static_cast<int>(saliencyMask(mapView(map, width, height), t, mask,
                                         static_cast<std::size_t>(width > 0 && height > 0 ? width * height : 0)));
}

// Up to `limit` regions, nine doubles each: x, y, width, height, pixels, saliency sum and
// mean, centroid x and y. The count in *found.
EMSCRIPTEN_KEEPALIVE int orlivane_regions(const double* map, std::int32_t width, std::int32_t height, int kind,
                                          double value, std::int32_t limit, double* out, std::int32_t* found) {
    *found = 0;
    const MapView view = mapView(map, width, height);
    const std::size_t n = width > 0 && height > 0 ? static_cast<std::size_t>(width) * static_cast<std::size_t>(height) : 0;
    std::vector<std::uint8_t> mask;
    std::vector<Region> regions;
    try {
        mask.resize(n);
    } catch (const std::bad_alloc&) {
        return static_cast<int>(Status::OutOfMemory);
    }
    Status status = saliencyMask(view, Threshold{static_cast<Threshold::Kind>(kind), value}, mask.data(), n);
    if (status == Status::Ok)
        status = salientRegions(mask.data(), n, view, static_cast<std::size_t>(limit < 0 ? 0 : limit), regions);
    for (const Region& r : regions) {
        const double row[9] = {double(r.x), double(r.y), double(r.width), double(r.height), double(r.pixels),
                               r.saliencySum, r.meanSaliency, r.centroid.x, r.centroid.y};
        for (double v : row) *out++ = v;
        ++*found;
    }
    return static_cast<int>(status);
}

EMSCRIPTEN_KEEPALIVE int orlivane_best_crop(const double* map, std::int32_t width, std::int32_t height, std::int32_t a,
                                            std::int32_t b, int byAspect, std::int32_t pictureWidth,
                                            std::int32_t pictureHeight, std::int32_t* box) {
    Crop c;
    const MapView view = mapView(map, width, height);
    const Status status = byAspect ? bestCropForAspectOfPicture(view, pictureWidth, pictureHeight, a, b, c)
                                   : bestCropOfPicture(view, pictureWidth, pictureHeight, a, b, c);
    box[0] = c.x;
    box[1] = c.y;
    box[2] = c.width;
    box[3] = c.height;
    return static_cast<int>(status);
}

// The picture reduced by whole-block means to a longest side of at most maxSide
// (reducePicture), as RGBA into `out` (room for width x height pixels), its size in size[2].
EMSCRIPTEN_KEEPALIVE int orlivane_reduce(const std::uint8_t* rgba, std::int32_t width, std::int32_t height,
                                         std::int32_t maxSide, std::uint8_t* out, std::int32_t* size) {
    if (width < 0 || height < 0 || std::int64_t{width} * height > 0x7FFFFFFF)
        return static_cast<int>(Status::UnsupportedSize);
    // The RGBA bytes read as little-endian pixels, unpacked: each channel is averaged on its
    // own, so the means come out in the same lanes, red in the low byte, as RGBA again. (The
    // bytes come from malloc: aligned for pixels.)
    Picture reduced;
    const Status status = reducePicture(
        PictureView{reinterpret_cast<const std::uint32_t*>(rgba), width, height, static_cast<std::size_t>(width)},
        maxSide, reduced);
    if (status != Status::Ok) return static_cast<int>(status);
    for (std::size_t i = 0; i < reduced.pixels.size(); ++i) {
        const std::uint32_t p = reduced.pixels[i];
        out[4 * i] = static_cast<std::uint8_t>(p);
        out[4 * i + 1] = static_cast<std::uint8_t>(p >> 8);
        out[4 * i + 2] = static_cast<std::uint8_t>(p >> 16);
        out[4 * i + 3] = 255;
    }
    size[0] = reduced.width;
    size[1] = reduced.height;
    return 0;
}

}  // extern "C"
