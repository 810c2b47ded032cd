#ifndef ORLIVANE_PICTURE_DECISIONS_H
#define ORLIVANE_PICTURE_DECISIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "orlivane/decisions.h"
#include "orlivane/picture.h"
#include "orlivane/pictures.h"
#include "orlivane/regions.h"
#include "orlivane/subject.h"

namespace orlivane {

// What a run decides from a picture's map besides writing it.
struct DecisionOptions {
    bool report = false;  // the focal point and the first regions, for the report
    bool mask = false;    // <base>_mask.png
    // The mask and the regions are the subject's (subjectMask, subjectRegions), unless a
    // threshold was given: then the map's own, cut at `threshold`.
    bool subjectMask = true;
    Threshold threshold;
    bool crop = false;       // <base>_crop.jpg, .webp or .png (cropSuffix)
    WindowSpec cropWindow;   // its aspect's terms, or its size
    bool thumbnail = false;  // <base>_thumb.jpg, .webp or .png: the best crop of its aspect, resampled
    std::int32_t thumbWidth = 0, thumbHeight = 0;
    std::size_t crops = 0;                   // ranked crops for the report (0: the crop alone)
    double minScale = kDefaultMinCropScale;  // of the crop's and the thumbnail's windows
    bool enlarge = kThumbnailEnlarges;       // a thumbnail larger than its window (thumbnailSize)
    bool any() const { return report || mask || crop || thumbnail; }
    // Whether the picture's detail is needed beside the map: every decision but a map's
    // thresholded mask alone.
    bool needsDetail() const { return report || crop || thumbnail || (mask && subjectMask); }
    // The crop's pixels copied out (the picture's own are about to become the map's gray);
    // else the crop's file is written from a view of the picture.
    bool copyCrop = true;
};

// The suffixes of the crop and the thumbnail: a file of the picture's own format where this
// build writes it (JPEG, PNG, WebP), PNG for the others (photographFileKind), by the format
// that was decoded.
std::string cropSuffix(PictureFormat format);
std::string thumbnailSuffix(PictureFormat format);
constexpr const char* kMaskSuffix = "_mask.png";

// What the report says of a picture's decisions.
struct DecisionFigures {
    Point focus;
    std::vector<Region> regions;  // the first kReportedRegions
    Crop crop;
    std::vector<ScoredCrop> crops;  // the ranked crops, when asked for
};

struct Decisions : DecisionFigures {
    std::vector<std::uint8_t> mask;  // 0/255 at the map's size, for the mask's file (maskRows)
    std::int32_t maskWidth = 0, maskHeight = 0;
    PixelBuffer cropPixels;  // the picture's own, for the crop's file, when copied
    Picture thumbnail;
};

// The rows of the mask's file, gray at the width x height of the picture the decisions are
// given in, made from `d`'s mask as they are written; `d` must outlive them.
PictureRows maskRows(const Decisions& d, std::int32_t width, std::int32_t height);

// The window `c` of a picture's pixels, in place.
PictureView windowOf(const Picture& picture, const Crop& c);

// The fine detail of the picture a map is made from (pictureDetail), where `options` need it
// (else left unprepared), gathered for the subject decisions: taken before the map, while the
// pixels are still the picture's. Its rows on up to `threads` threads.
Status detailFor(const PictureView& picture, const DecisionOptions& options, SubjectGrid& detail, int threads = 1);

// The decisions of `options` from a normalised map and the detail of its picture (detailFor),
// given in the pixels of a width x height picture: the map's own, or one of which the map's
// picture is a reduced copy (reducePicture; a crop then of exactly the size or aspect asked
// for, centred where the map's best one was). `picture`, whose pixels must still be its own,
// is needed only for a crop copied out or a thumbnail. OutOfMemory or Ok. On up to `threads`
// threads, the same answers for any count.
Status decide(const MapView& map, SubjectGrid& detail, std::int32_t width, std::int32_t height, const Picture* picture,
              const DecisionOptions& options, Decisions& out, int threads = 1);

}  // namespace orlivane

#endif
