#include "picture_decisions.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "parallel.h"

namespace orlivane {

std::string cropSuffix(PictureFormat format) {
    return std::string("_crop") + fileKindExtension(photographFileKind(format));
}
std::string thumbnailSuffix(PictureFormat format) {
    return std::string("_thumb") + fileKindExtension(photographFileKind(format));
}

namespace {

// Goes row by row because the window's rows lie a whole picture width apart, while the copy is
// packed with a stride of c.width.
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

// The mask, and the regions of the report: the subject's, or the map's cut at a threshold.
Status maskAndRegions(const MapView& view, const SubjectGrid& subject, const InPicture& in,
                      const DecisionOptions& options, Decisions& out) {
    // The subject's regions need no mask of the map's size: it is made only for its file.
    const bool regionsAlone = options.subjectMask && !options.mask;
    std::vector<std::uint8_t> mask(
        regionsAlone ? 0 : static_cast<std::size_t>(view.width) * static_cast<std::size_t>(view.height));
    Status status = Status::Ok;
    if (options.subjectMask) {
        status = options.report ? subjectRegions(subject, kReportedRegions, out.regions,
                                                 regionsAlone ? nullptr : mask.data(), mask.size())
                                : subjectMask(subject, mask.data(), mask.size());
    } else {
        status = saliencyMask(view, options.threshold, mask.data(), mask.size());
        if (status == Status::Ok && options.report)
            status = salientRegions(mask.data(), mask.size(), view, kReportedRegions, out.regions);
    }
    for (Region& r : out.regions) r = regionInPicture(r, in.mapWidth, in.mapHeight, in.width, in.height);
    if (status == Status::Ok && options.mask) {
        out.mask = std::move(mask);
        out.maskWidth = in.mapWidth;
        out.maskHeight = in.mapHeight;
    }
    return status;
}

// The best window of `window` (ranked crops, at least the first) in the picture's pixels.
Status rankedCrops(const SubjectGrid& subject, const InPicture& in, const WindowSpec& window,
                   const DecisionOptions& options, std::size_t count, std::vector<ScoredCrop>& crops) {
    const Status status = subjectCrops(subject, in.width, in.height, window, options.minScale, count, crops);
    return status == Status::Ok && crops.empty() ? Status::UnsupportedSize : status;
}

// The crop, cut from the picture's own pixels where it is copied out.
Status cropOf(const SubjectGrid& subject, const InPicture& in, const Picture* picture, const DecisionOptions& options,
              Decisions& out) {
    std::vector<ScoredCrop> crops;
    const Status status =
        rankedCrops(subject, in, options.cropWindow, options, std::max<std::size_t>(1, options.crops), crops);
    if (status != Status::Ok) return status;
    out.crop = crops.front().crop;
    if (options.crops > 0) out.crops = std::move(crops);
    if (options.copyCrop) out.cropPixels = pixelsOf(*picture, out.crop);
    return status;
}

Status thumbnailOf(const SubjectGrid& subject, const InPicture& in, const Picture* picture,
                   const DecisionOptions& options, Decisions& out) {
    std::vector<ScoredCrop> crops;
    Status status =
        rankedCrops(subject, in, WindowSpec{true, options.thumbWidth, options.thumbHeight}, options, 1, crops);
    if (status != Status::Ok) return status;
    const Crop& c = crops.front().crop;
    std::int32_t width = 0, height = 0;
    thumbnailSize(c.width, c.height, options.thumbWidth, options.thumbHeight, options.enlarge, width, height);
    return resizePicture(windowOf(*picture, c), width, height, out.thumbnail);
}

// The mask's rows at the picture's size as its file is written: each pixel takes the map
// pixel it falls in. A map's row spreads across once, for the rows of the picture it covers.
struct MaskRows {
    const Decisions& d;
    std::int32_t width, height;
    std::vector<std::size_t> column;
    PixelBuffer row;
    std::size_t spread = SIZE_MAX;  // the map's row `row` holds

    const std::uint32_t* operator()(std::int32_t y) {
        const std::size_t my =
            std::min<std::size_t>(static_cast<std::size_t>(y * static_cast<double>(d.maskHeight) / height),
                                  static_cast<std::size_t>(d.maskHeight) - 1);
        if (my != spread) {
            const std::uint8_t* from = d.mask.data() + my * static_cast<std::size_t>(d.maskWidth);
            for (std::size_t x = 0; x < row.size(); ++x) row[x] = from[column[x]] * 0x010101u;
            spread = my;
        }
        return row.data();
    }
};

}  // namespace

PictureRows maskRows(const Decisions& d, std::int32_t width, std::int32_t height) {
    const std::size_t pw = static_cast<std::size_t>(std::max(width, 0));
    auto rows = std::make_shared<MaskRows>(MaskRows{d, width, height, std::vector<std::size_t>(pw), PixelBuffer(pw)});
    for (std::size_t x = 0; x < pw; ++x)
        rows->column[x] = std::min<std::size_t>(static_cast<std::size_t>(x * static_cast<double>(d.maskWidth) / width),
                                                static_cast<std::size_t>(d.maskWidth) - 1);
    return [rows](std::int32_t y) { return (*rows)(y); };
}

namespace {

// Bands of rows on up to `threads` threads, each its own part of the answers. A thread costs
// about as much to start as a band of a decision-size grid takes: a few do (bench/README.md).
constexpr int kMostBands = 4;
RowBands bandsOn(int threads) {
    threads = std::min(threads, kMostBands);
    RowBands bands;
    bands.ways = threads;
    if (threads > 1)
        bands.run = [threads](int count, const std::function<void(int)>& task) {
            parallel::forEachTask(threads, count, [&](int t, int) { task(t); });
        };
    return bands;
}

}  // namespace

// Borrows the picture's pixels, so the view is good only while they stay in place, and `c` must
// lie inside the picture. In a picture 100 wide, a crop at x 10, y 2 starts at pixel 210.
PictureView windowOf(const Picture& picture, const Crop& c) {
    const std::size_t stride = static_cast<std::size_t>(picture.width);
    return {picture.pixels.data() + static_cast<std::size_t>(c.y) * stride + static_cast<std::size_t>(c.x), c.width,
            c.height, stride};
}

Status detailFor(const PictureView& picture, const DecisionOptions& options, SubjectGrid& detail, int threads) {
    return options.needsDetail() ? detail.prepareDetail(picture, bandsOn(threads)) : Status::Ok;
}

Status decide(const MapView& view, SubjectGrid& subject, std::int32_t width, std::int32_t height,
              const Picture* picture, const DecisionOptions& options, Decisions& out, int threads) {
    const InPicture in{view.width, view.height, width, height};
    // One grid for every subject decision of the picture.
    if (options.needsDetail()) subject.prepareMap(view, bandsOn(threads));
    // Each decision reads the grid alone and writes its own answers: side by side, each
    // status kept, the first in this order answered.
    enum Task { Focus, MaskAndRegions, Crop, Thumbnail, Tasks };
    Status status[Tasks] = {};
    // The longest first, taken by the calling thread at once: a thread may be a few ms late
    // to start on this machine.
    int tasks[Tasks], count = 0;
    if (options.report || options.mask) tasks[count++] = MaskAndRegions;
    if (options.crop) tasks[count++] = Crop;
    if (options.report) tasks[count++] = Focus;
    if (options.thumbnail) tasks[count++] = Thumbnail;
    parallel::forEachTask(threads, count, [&](int t, int) {
        Status& s = status[tasks[t]];
        try {
            switch (tasks[t]) {
                case Focus:
                    s = subjectFocus(subject, out.focus);
                    out.focus = pointInPicture(out.focus, in.mapWidth, in.mapHeight, in.width, in.height);
                    break;
                case MaskAndRegions:
                    s = maskAndRegions(view, subject, in, options, out);
                    break;
                case Crop:
                    s = cropOf(subject, in, picture, options, out);
                    break;
                default:
                    s = thumbnailOf(subject, in, picture, options, out);
            }
        } catch (const std::bad_alloc&) {
            s = Status::OutOfMemory;
        }
    });
    for (const Status s : status)
        if (s != Status::Ok) return s;
    return Status::Ok;
}

}  // namespace orlivane
