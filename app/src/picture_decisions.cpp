#include "picture_decisions.h"

#include <algorithm>
#include <new>
#include <utility>

namespace orlivane {

std::string cropSuffix(PictureFormat format) {
    return std::string("_crop") + fileKindExtension(photographFileKind(format));
}
std::string thumbnailSuffix(PictureFormat format) {
    return std::string("_thumb") + fileKindExtension(photographFileKind(format));
}

namespace {

PixelBuffer pixelsOf(const Picture& picture, const Crop& c) {
    const PictureView window = windowOf(picture, c);
    PixelBuffer out;
    out.reserve(static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height));
    for (std::int32_t y = 0; y < c.height; ++y) {
        const std::uint32_t* row = window.pixels + static_cast<std::size_t>(y) * window.stride;
        out.insert(out.end(), row, row + c.width);
    }
    return out;
}

// Where a map's answers land in the picture.
struct InPicture {
    std::int32_t mapWidth, mapHeight, width, height;
};

// The mask at the picture's size: each pixel takes the map pixel it falls in.
void maskInPicture(const std::vector<std::uint8_t>& mask, const InPicture& in, PixelBuffer& pixels) {
    const std::size_t pw = static_cast<std::size_t>(in.width);
    pixels.resize(pw * static_cast<std::size_t>(in.height));
    std::vector<std::size_t> column(pw);
    for (std::size_t x = 0; x < pw; ++x)
        column[x] = std::min<std::size_t>(static_cast<std::size_t>(x * static_cast<double>(in.mapWidth) / in.width),
                                          static_cast<std::size_t>(in.mapWidth) - 1);
    for (std::int32_t y = 0; y < in.height; ++y) {
        const std::size_t my =
            std::min<std::size_t>(static_cast<std::size_t>(y * static_cast<double>(in.mapHeight) / in.height),
                                  static_cast<std::size_t>(in.mapHeight) - 1);
        const std::uint8_t* from = mask.data() + my * static_cast<std::size_t>(in.mapWidth);
        std::uint32_t* to = pixels.data() + static_cast<std::size_t>(y) * pw;
        for (std::size_t x = 0; x < pw; ++x) to[x] = from[column[x]] * 0x010101u;
    }
}

// The mask, and the regions of the report: the subject's, or the map's cut at a threshold.
Status maskAndRegions(const MapView& view, const SubjectGrid& subject, const InPicture& in,
                      const DecisionOptions& options, Decisions& out) {
    std::vector<std::uint8_t> mask(static_cast<std::size_t>(view.width) * static_cast<std::size_t>(view.height));
    Status status = Status::Ok;
    if (options.subjectMask) {
        status = options.report ? subjectRegions(subject, kReportedRegions, out.regions, mask.data(), mask.size())
                                : subjectMask(subject, mask.data(), mask.size());
    } else {
        status = saliencyMask(view, options.threshold, mask.data(), mask.size());
        if (status == Status::Ok && options.report)
            status = salientRegions(mask.data(), mask.size(), view, kReportedRegions, out.regions);
    }
    for (Region& r : out.regions) r = regionInPicture(r, in.mapWidth, in.mapHeight, in.width, in.height);
    if (status == Status::Ok && options.mask) maskInPicture(mask, in, out.maskPixels);
    return status;
}

// The best window of `window` (ranked crops, at least the first) in the picture's pixels.
Status rankedCrops(const SubjectGrid& subject, const InPicture& in, const WindowSpec& window,
                   const DecisionOptions& options, std::size_t count, std::vector<ScoredCrop>& crops) {
    const Status status = subjectCrops(subject, in.width, in.height, window, options.minScale, count, crops);
    return status == Status::Ok && crops.empty() ? Status::UnsupportedSize : status;
}

// The crop and the thumbnail, cut from the picture's own pixels where they are asked for.
Status cropAndThumbnail(const SubjectGrid& subject, const InPicture& in, const Picture* picture,
                        const DecisionOptions& options, Decisions& out) {
    Status status = Status::Ok;
    if (options.crop) {
        std::vector<ScoredCrop> crops;
        status = rankedCrops(subject, in, options.cropWindow, options, std::max<std::size_t>(1, options.crops), crops);
        if (status == Status::Ok) {
            out.crop = crops.front().crop;
            if (options.crops > 0) out.crops = std::move(crops);
            if (options.copyCrop) out.cropPixels = pixelsOf(*picture, out.crop);
        }
    }
    if (status == Status::Ok && options.thumbnail) {
        std::vector<ScoredCrop> crops;
        status = rankedCrops(subject, in, WindowSpec{true, options.thumbWidth, options.thumbHeight}, options, 1, crops);
        if (status == Status::Ok) {
            const Crop& c = crops.front().crop;
            std::int32_t width = 0, height = 0;
            thumbnailSize(c.width, c.height, options.thumbWidth, options.thumbHeight, options.enlarge, width, height);
            status = resizePicture(windowOf(*picture, c), width, height, out.thumbnail);
        }
    }
    return status;
}

}  // namespace

PictureView windowOf(const Picture& picture, const Crop& c) {
    const std::size_t stride = static_cast<std::size_t>(picture.width);
    return {picture.pixels.data() + static_cast<std::size_t>(c.y) * stride + static_cast<std::size_t>(c.x), c.width,
            c.height, stride};
}

Status detailFor(const PictureView& picture, const DecisionOptions& options, SubjectGrid& detail) {
    return options.needsDetail() ? detail.prepareDetail(picture) : Status::Ok;
}

Status decide(const MapView& view, SubjectGrid& subject, std::int32_t width, std::int32_t height,
              const Picture* picture, const DecisionOptions& options, Decisions& out) {
    const InPicture in{view.width, view.height, width, height};
    // One grid for every subject decision of the picture.
    if (options.needsDetail()) subject.prepareMap(view);
    Status status = Status::Ok;
    if (options.report) {
        status = subjectFocus(subject, out.focus);
        out.focus = pointInPicture(out.focus, in.mapWidth, in.mapHeight, in.width, in.height);
    }
    try {
        if (status == Status::Ok && (options.report || options.mask))
            status = maskAndRegions(view, subject, in, options, out);
        if (status == Status::Ok) status = cropAndThumbnail(subject, in, picture, options, out);
    } catch (const std::bad_alloc&) {
        return Status::OutOfMemory;
    }
    return status;
}

}  // namespace orlivane
