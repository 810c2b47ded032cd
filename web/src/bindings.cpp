// The C functions the npm package calls: pictures as RGBA bytes in, maps as doubles, masks,
// boxes and points out, every status as the library's number (its text from
// orlivane_status_text). The package owns the buffers it passes: it allocates them in the
// module's memory with malloc and frees them itself; the one buffer made here (the regions'
// rows, whose count only the search knows) it frees as well.
#include <emscripten/emscripten.h>
#include <emscripten/heap.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "orlivane/decisions.h"
#include "orlivane/pictures.h"
#include "orlivane/regions.h"
#include "orlivane/saliency.h"
#include "orlivane/size_rule.h"
#include "orlivane/subject.h"

using namespace orlivane;

namespace {

// The most pixels the core takes (UnsupportedSize past it).
constexpr std::int64_t kLargestPicture = kLargestCount;

bool sizeOk(std::int32_t width, std::int32_t height) { return withinSizeRule(width, height); }

std::size_t pixelsOf(std::int32_t width, std::int32_t height) {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

// RGBA bytes packed where they are into 0x00RRGGBB pixels (alpha dropped): the buffer comes
// from malloc, aligned for pixels, and is the package's to overwrite.
PictureView packInPlace(std::uint8_t* rgba, std::int32_t width, std::int32_t height) {
    auto* pixels = reinterpret_cast<std::uint32_t*>(rgba);
    for (std::size_t i = 0, n = pixelsOf(width, height); i < n; ++i) {
        const std::uint32_t p = pixels[i];  // little-endian: 0xAABBGGRR
        pixels[i] = ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF);
    }
    return {pixels, width, height, static_cast<std::size_t>(width)};
}

void unpack(const std::uint32_t* pixels, std::size_t n, std::uint8_t* rgba) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t p = pixels[i];
        rgba[4 * i] = static_cast<std::uint8_t>(p >> 16);
        rgba[4 * i + 1] = static_cast<std::uint8_t>(p >> 8);
        rgba[4 * i + 2] = static_cast<std::uint8_t>(p);
        rgba[4 * i + 3] = 255;
    }
}

MapView mapView(const double* map, std::int32_t width, std::int32_t height) {
    return {map, width, height, width > 0 ? static_cast<std::size_t>(width) : 0};
}

int code(Status status) { return static_cast<int>(status); }

// The regions of a map of width x height (scaled to a picture's pixels when pictureWidth is
// not 0) as nine doubles each: x, y, width, height, pixels, saliency sum and mean, centroid x
// and y, in rows malloc'd here for as many as there are; their address in result[0], their
// count in result[1]. The one packing of the map's regions and the subject's.
int packRegions(std::vector<Region>& regions, std::int32_t width, std::int32_t height, std::int32_t pictureWidth,
                std::int32_t pictureHeight, std::uint32_t* result) {
    auto* out = static_cast<double*>(std::malloc(9 * sizeof(double) * (regions.empty() ? 1 : regions.size())));
    if (out == nullptr) return code(Status::OutOfMemory);
    double* row = out;
    for (Region& r : regions) {
        if (pictureWidth > 0) r = regionInPicture(r, width, height, pictureWidth, pictureHeight);
        for (double v : {double(r.x), double(r.y), double(r.width), double(r.height), double(r.pixels), r.saliencySum,
                         r.meanSaliency, r.centroid.x, r.centroid.y})
            *row++ = v;
    }
    result[0] = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(out));
    result[1] = static_cast<std::uint32_t>(regions.size());
    return 0;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE const char* orlivane_status_text(int status) { return statusMessage(static_cast<Status>(status)); }

EMSCRIPTEN_KEEPALIVE std::int32_t orlivane_largest_picture() { return static_cast<std::int32_t>(kLargestPicture); }

EMSCRIPTEN_KEEPALIVE std::int32_t orlivane_reported_regions() { return static_cast<std::int32_t>(kReportedRegions); }

// The threshold kinds by number, as the functions below take and give them, and their names.
EMSCRIPTEN_KEEPALIVE std::int32_t orlivane_threshold_kinds() { return static_cast<std::int32_t>(kThresholdKinds); }
EMSCRIPTEN_KEEPALIVE const char* orlivane_threshold_kind_name(int kind) {
    return thresholdKindName(static_cast<Threshold::Kind>(kind));
}

// The decisions' words, as the batch tool reads them, from `length` UTF-8 bytes; 1 when read.
// A threshold's kind and value into out[2].
EMSCRIPTEN_KEEPALIVE int orlivane_parse_threshold(const char* text, std::int32_t length, double* out) {
    Threshold t;
    if (length < 0 || !parseThreshold(std::string_view(text, static_cast<std::size_t>(length)), t)) return 0;
    out[0] = t.kind;
    out[1] = t.value;
    return 1;
}

// A crop's (1 for an aspect, 0 for a size), width and height into out[3].
EMSCRIPTEN_KEEPALIVE int orlivane_parse_crop(const char* text, std::int32_t length, std::int32_t* out) {
    WindowSpec window;
    if (length < 0 || !parseCropSpec(std::string_view(text, static_cast<std::size_t>(length)), window)) return 0;
    out[0] = window.byAspect ? 1 : 0;
    out[1] = window.width;
    out[2] = window.height;
    return 1;
}

// A thumbnail's width and height into out[2].
EMSCRIPTEN_KEEPALIVE int orlivane_parse_size(const char* text, std::int32_t length, std::int32_t* out) {
    return length >= 0 && parseSizeSpec(std::string_view(text, static_cast<std::size_t>(length)), out[0], out[1]) ? 1
                                                                                                                  : 0;
}

// Ok when `bytes` more can still be had in the module's memory as it may grow, OutOfMemory
// otherwise: the package asks before it allocates, so that a picture too large is refused
// without growing a memory that never shrinks.
EMSCRIPTEN_KEEPALIVE int orlivane_room_for(double bytes) {
    const struct mallinfo info = mallinfo();
    const double top = static_cast<double>(reinterpret_cast<std::uintptr_t>(sbrk(0)));
    // mallinfo's fields are int: past 2 GB they read negative.
    const double free = static_cast<double>(static_cast<std::uint32_t>(info.fordblks));
    const double room = static_cast<double>(emscripten_get_heap_max()) - top + free;
    return code(bytes <= room ? Status::Ok : Status::OutOfMemory);
}

// The working bytes saliency_map holds besides the picture's and the output map's (the
// pixels given up to it, as below). 0 for a size the core refuses.
EMSCRIPTEN_KEEPALIVE double orlivane_saliency_bytes(std::int32_t width, std::int32_t height, int lowMemory) {
    if (!sizeOk(width, height)) return 0;
    const std::uint64_t working = lowMemory ? saliencyLeanWorkingBytes(width, height, PixelUse::GivenUp)
                                            : saliencyWorkingBytesConsumingPixels(width, height);
    const std::uint64_t map = 8 * std::uint64_t{pixelsOf(width, height)};
    return static_cast<double>(working > map ? working - map : 0);
}

// The RGBA bytes become working memory.
EMSCRIPTEN_KEEPALIVE int orlivane_saliency_map(std::uint8_t* rgba, std::int32_t width, std::int32_t height,
                                               int normalise, int lowMemory, double* map) {
    if (!sizeOk(width, height)) return code(Status::UnsupportedSize);
    SaliencyOptions options;
    options.normalise = normalise != 0;
    options.leanMemory = lowMemory != 0;
    options.pixels = PixelUse::GivenUp;
    return code(computeSaliencyMap(packInPlace(rgba, width, height), map, pixelsOf(width, height), options));
}

EMSCRIPTEN_KEEPALIVE int orlivane_gray(const double* map, std::int32_t count, std::uint8_t* gray) {
    if (count < 0) return code(Status::UnsupportedSize);
    for (std::int32_t i = 0; i < count; ++i) gray[i] = static_cast<std::uint8_t>(grayLevel(map[i]));
    return 0;
}

// The overlay written over the picture's own bytes.
EMSCRIPTEN_KEEPALIVE int orlivane_overlay(std::uint8_t* rgba, const double* map, std::int32_t width,
                                          std::int32_t height) {
    if (!sizeOk(width, height)) return code(Status::UnsupportedSize);
    const PictureView view = packInPlace(rgba, width, height);
    auto* pixels = reinterpret_cast<std::uint32_t*>(rgba);
    const std::size_t n = pixelsOf(width, height);
    try {
        std::vector<std::uint32_t> levels(n);
        mapToGray(map, n, levels.data());
        for (std::uint32_t& l : levels) l &= 0xFF;
        overlayPixels(view.pixels, levels.data(), n, pixels);
    } catch (const std::bad_alloc&) {
        return code(Status::OutOfMemory);
    }
    unpack(pixels, n, rgba);
    return 0;
}

// With a picture's size (0 x 0: the map's own), the answers are scaled to its pixels from a
// map of a reduced copy of it.
EMSCRIPTEN_KEEPALIVE int orlivane_focal_point(const double* map, std::int32_t width, std::int32_t height,
                                              std::int32_t pictureWidth, std::int32_t pictureHeight, double* xy) {
    Point p;
    const Status status = focalPoint(mapView(map, width, height), p);
    if (pictureWidth > 0) p = pointInPicture(p, width, height, pictureWidth, pictureHeight);
    xy[0] = p.x;
    xy[1] = p.y;
    return code(status);
}

EMSCRIPTEN_KEEPALIVE int orlivane_mask(const double* map, std::int32_t width, std::int32_t height, int kind,
                                       double value, std::uint8_t* mask) {
    if (!sizeOk(width, height)) return code(Status::UnsupportedSize);
    return code(saliencyMask(mapView(map, width, height), Threshold{static_cast<Threshold::Kind>(kind), value}, mask,
                             pixelsOf(width, height)));
}

// At most `limit` regions (never more than the map's pixels, whatever the limit), packed by
// packRegions (scaled to a picture's pixels as focal_point's); the caller frees the rows.
EMSCRIPTEN_KEEPALIVE int orlivane_regions(const double* map, std::int32_t width, std::int32_t height, int kind,
                                          double value, std::int32_t limit, std::int32_t pictureWidth,
                                          std::int32_t pictureHeight, std::uint32_t* result) {
    result[0] = result[1] = 0;
    if (!sizeOk(width, height) || limit < 0) return code(Status::UnsupportedSize);
    const MapView view = mapView(map, width, height);
    const std::size_t n = pixelsOf(width, height);
    std::vector<Region> regions;
    try {
        std::vector<std::uint8_t> mask(n);
        Status status = saliencyMask(view, Threshold{static_cast<Threshold::Kind>(kind), value}, mask.data(), n);
        if (status == Status::Ok)
            status = salientRegions(mask.data(), n, view, static_cast<std::size_t>(limit), regions);
        if (status != Status::Ok) return code(status);
    } catch (const std::bad_alloc&) {
        return code(Status::OutOfMemory);
    }
    return packRegions(regions, width, height, pictureWidth, pictureHeight, result);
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
    return code(status);
}

// The batch tool's thumbnail: the subject's window of the thumbnail's aspect (chosen on the
// map, which may be of a reduced copy of the picture: the copy's detail is then taken from
// the picture reduced as reducePicture reduces it), down to minScale of it, resampled to
// thumbWidth x thumbHeight (to no more than the window unless `enlarge`; below 0, the
// library's default), as RGBA into `out`; the window in box[0..3], the thumbnail's size in
// box[4..5]. The picture's bytes are packed where they are.
EMSCRIPTEN_KEEPALIVE int orlivane_thumbnail(std::uint8_t* rgba, std::int32_t width, std::int32_t height,
                                            const double* map, std::int32_t mapWidth, std::int32_t mapHeight,
                                            std::int32_t thumbWidth, std::int32_t thumbHeight, double minScale,
                                            int enlarge, std::uint8_t* out, std::int32_t* box) {
    if (!sizeOk(width, height) || !sizeOk(thumbWidth, thumbHeight)) return code(Status::UnsupportedSize);
    if (!minScaleAccepted(minScale)) return code(Status::UnsupportedSize);
    const PictureView picture = packInPlace(rgba, width, height);
    std::vector<ScoredCrop> crops;
    Status status = Status::Ok;
    try {
        Picture reduced;
        const bool same = mapWidth == width && mapHeight == height;
        if (!same) status = reducePicture(picture, std::max(mapWidth, mapHeight), reduced);
        if (status == Status::Ok && !same && (reduced.width != mapWidth || reduced.height != mapHeight))
            status = Status::SizeMismatch;
        std::vector<double> detail;
        if (status == Status::Ok) status = pictureDetail(same ? picture : reduced.view(), detail);
        if (status == Status::Ok)
            status = subjectCrops(mapView(map, mapWidth, mapHeight), mapView(detail.data(), mapWidth, mapHeight), width,
                                  height, WindowSpec{true, thumbWidth, thumbHeight}, minScale, 1, crops);
    } catch (const std::bad_alloc&) {
        status = Status::OutOfMemory;
    }
    if (status == Status::Ok && crops.empty()) status = Status::UnsupportedSize;
    if (status != Status::Ok) return code(status);
    const Crop c = crops.front().crop;
    const PictureView window{
        picture.pixels + static_cast<std::size_t>(c.y) * picture.stride + static_cast<std::size_t>(c.x), c.width,
        c.height, picture.stride};
    std::int32_t w = 0, h = 0;
    thumbnailSize(c.width, c.height, thumbWidth, thumbHeight, enlarge < 0 ? kThumbnailEnlarges : enlarge != 0, w, h);
    Picture resized;
    status = resizePicture(window, w, h, resized);
    if (status != Status::Ok) return code(status);
    unpack(resized.pixels.data(), resized.pixels.size(), out);
    box[0] = c.x;
    box[1] = c.y;
    box[2] = c.width;
    box[3] = c.height;
    box[4] = w;
    box[5] = h;
    return 0;
}

// The picture reduced by whole-block means to a longest side of at most maxSide
// (reducePicture), as RGBA into `out` (room for width x height pixels), its size in size[2].
EMSCRIPTEN_KEEPALIVE int orlivane_reduce(const std::uint8_t* rgba, std::int32_t width, std::int32_t height,
                                         std::int32_t maxSide, std::uint8_t* out, std::int32_t* size) {
    if (!sizeOk(width, height)) return code(Status::UnsupportedSize);
    // The RGBA bytes read as little-endian pixels, unpacked: each channel is averaged on its
    // own, so the means come out in the same lanes, red in the low byte, as RGBA again. (The
    // bytes come from malloc: aligned for pixels.)
    Picture reduced;
    const Status status = reducePicture(
        PictureView{reinterpret_cast<const std::uint32_t*>(rgba), width, height, static_cast<std::size_t>(width)},
        maxSide, reduced);
    if (status != Status::Ok) return code(status);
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

EMSCRIPTEN_KEEPALIVE double orlivane_default_min_scale() { return kDefaultMinCropScale; }
EMSCRIPTEN_KEEPALIVE std::int32_t orlivane_most_ranked_crops() { return static_cast<std::int32_t>(kMostRankedCrops); }
EMSCRIPTEN_KEEPALIVE int orlivane_min_scale_accepted(double scale) { return minScaleAccepted(scale) ? 1 : 0; }

// The fine detail of the picture a map is made from (pictureDetail), width x height doubles
// into `detail`; the RGBA bytes are packed where they are.
EMSCRIPTEN_KEEPALIVE int orlivane_detail(std::uint8_t* rgba, std::int32_t width, std::int32_t height, double* detail) {
    if (!sizeOk(width, height)) return code(Status::UnsupportedSize);
    std::vector<double> values;
    const Status status = pictureDetail(packInPlace(rgba, width, height), values);
    if (status == Status::Ok && !values.empty()) std::memcpy(detail, values.data(), values.size() * sizeof(double));
    return code(status);
}

// The subject decisions from a map and its picture's detail, of one size; with a picture's
// size (0 x 0: the map's own) the answers in its pixels, as the map-only ones above.
EMSCRIPTEN_KEEPALIVE int orlivane_subject_focus(const double* map, const double* detail, std::int32_t width,
                                                std::int32_t height, std::int32_t pictureWidth,
                                                std::int32_t pictureHeight, double* xy) {
    Point p;
    const Status status = subjectFocus(mapView(map, width, height), mapView(detail, width, height), p);
    if (pictureWidth > 0) p = pointInPicture(p, width, height, pictureWidth, pictureHeight);
    xy[0] = p.x;
    xy[1] = p.y;
    return code(status);
}

EMSCRIPTEN_KEEPALIVE int orlivane_subject_mask(const double* map, const double* detail, std::int32_t width,
                                               std::int32_t height, std::uint8_t* mask) {
    if (!sizeOk(width, height)) return code(Status::UnsupportedSize);
    return code(
        subjectMask(mapView(map, width, height), mapView(detail, width, height), mask, pixelsOf(width, height)));
}

// The subject's regions, packed as orlivane_regions packs the map's.
EMSCRIPTEN_KEEPALIVE int orlivane_subject_regions(const double* map, const double* detail, std::int32_t width,
                                                  std::int32_t height, std::int32_t limit, std::int32_t pictureWidth,
                                                  std::int32_t pictureHeight, std::uint32_t* result) {
    result[0] = result[1] = 0;
    if (!sizeOk(width, height) || limit < 0) return code(Status::UnsupportedSize);
    std::vector<Region> regions;
    try {
        const Status status = subjectRegions(mapView(map, width, height), mapView(detail, width, height),
                                             static_cast<std::size_t>(limit), regions);
        if (status != Status::Ok) return code(status);
    } catch (const std::bad_alloc&) {
        return code(Status::OutOfMemory);
    }
    return packRegions(regions, width, height, pictureWidth, pictureHeight, result);
}

namespace {

// Ranked crops into `out`, five doubles each (x, y, width, height, score), at most `count`;
// how many in found[0].
Status rankedInto(const MapView& map, const MapView& detail, std::int32_t pictureWidth, std::int32_t pictureHeight,
                  const WindowSpec& window, double minScale, std::int32_t count, double* out, std::int32_t* found) {
    found[0] = 0;
    if (count < 1 || static_cast<std::size_t>(count) > kMostRankedCrops) return Status::UnsupportedSize;
    std::vector<ScoredCrop> crops;
    Status status;
    try {
        status = subjectCrops(map, detail, pictureWidth, pictureHeight, window, minScale,
                              static_cast<std::size_t>(count), crops);
    } catch (const std::bad_alloc&) {
        return Status::OutOfMemory;
    }
    if (status != Status::Ok) return status;
    for (std::size_t i = 0; i < crops.size() && i < static_cast<std::size_t>(count); ++i) {
        const ScoredCrop& c = crops[i];
        for (const double v :
             {double(c.crop.x), double(c.crop.y), double(c.crop.width), double(c.crop.height), c.score})
            *out++ = v;
        ++found[0];
    }
    return Status::Ok;
}

}  // namespace

EMSCRIPTEN_KEEPALIVE int orlivane_subject_crops(const double* map, const double* detail, std::int32_t width,
                                                std::int32_t height, std::int32_t a, std::int32_t b, int byAspect,
                                                std::int32_t pictureWidth, std::int32_t pictureHeight, double minScale,
                                                std::int32_t count, double* out, std::int32_t* found) {
    if (!sizeOk(width, height)) return code(Status::UnsupportedSize);
    return code(rankedInto(mapView(map, width, height), mapView(detail, width, height), pictureWidth, pictureHeight,
                           WindowSpec{byAspect != 0, a, b}, minScale, count, out, found));
}

// The crop decision of a picture in one call, nothing copied out between its steps: the
// picture reduced to a longest side of decideAt (reducePicture; kept where no larger), its
// detail and map, and the ranked crops in the picture's pixels, as orlivane-batch --no-map
// --decide-at decideAt --crop decides them. The RGBA bytes are packed where they are.
EMSCRIPTEN_KEEPALIVE int orlivane_crop(std::uint8_t* rgba, std::int32_t width, std::int32_t height,
                                       std::int32_t decideAt, std::int32_t a, std::int32_t b, int byAspect,
                                       double minScale, std::int32_t count, double* out, std::int32_t* found) {
    found[0] = 0;
    if (!sizeOk(width, height) || decideAt < 1) return code(Status::UnsupportedSize);
    const PictureView picture = packInPlace(rgba, width, height);
    try {
        Picture reduced;
        const bool fits = width <= decideAt && height <= decideAt;
        Status status = fits ? Status::Ok : reducePicture(picture, decideAt, reduced);
        const PictureView decided = fits ? picture : reduced.view();
        std::vector<double> detail, map;
        if (status == Status::Ok) status = pictureDetail(decided, detail);
        if (status == Status::Ok) {
            SaliencyOptions options;
            options.normalise = true;
            // The reduced copy is ours to give up; the caller's bytes only lent.
            options.pixels = fits ? PixelUse::ReadOnly : PixelUse::GivenUp;
            map.resize(pixelsOf(decided.width, decided.height));
            status = computeSaliencyMap(decided, map.data(), map.size(), options);
        }
        if (status != Status::Ok) return code(status);
        return code(rankedInto(mapView(map.data(), decided.width, decided.height),
                               mapView(detail.data(), decided.width, decided.height), width, height,
                               WindowSpec{byAspect != 0, a, b}, minScale, count, out, found));
    } catch (const std::bad_alloc&) {
        return code(Status::OutOfMemory);
    }
}

}  // extern "C"
