#ifndef ORLIVANE_DECISIONS_H
#define ORLIVANE_DECISIONS_H

// The words and numbers every front door (the batch tool, Python, the npm package) shares
// for the decisions: each rule written once, here, and called from there. The cases they must
// all agree on are tests/data/decisions/cases.json.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "orlivane/regions.h"

namespace orlivane {

constexpr std::size_t kReportedRegions = 5;  // regions a report and a default regions() call give

// The kinds of threshold by their names ("adaptive", "fixed", "otsu", "topPercent"), in the
// enum's order: kind i is named thresholdKindName(Threshold::Kind(i)), i < kThresholdKinds.
constexpr std::size_t kThresholdKinds = 4;
// "" for a number outside the enum.
const char* thresholdKindName(Threshold::Kind kind) noexcept;
// The kind of that name (case-sensitive); false for no kind.
bool thresholdKindOf(std::string_view name, Threshold::Kind& kind) noexcept;

// Ranked crops a front door gives at most (orlivane-batch --crops, best_crops, bestCrops).
constexpr std::size_t kMostRankedCrops = 100;

// A crop's smallest scale, as subjectCrops takes it: a number above 0 and at most 1.
bool minScaleAccepted(double scale) noexcept;
// Its words (--min-scale): a decimal as a threshold's level is written ("0.5", "1", "0.75"),
// accepted as above. Refused: false, `scale` untouched.
bool parseMinScale(std::string_view text, double& scale) noexcept;
// The fewest decimals that parseMinScale reads back as `scale`, for notes and reports.
std::string minScaleText(double scale);

// The threshold grammar, one rule for case (case-insensitive): "adaptive", "otsu", "topP%" (P a
// decimal 0..100), or a level N (decimal, 0..255). A decimal is digits, or digits, a point and
// digits, 15 significant digits at most. Anything else (empty, "-5", "2024", "bogus", "300",
// "nan", "1e2", spaces, trailing junk) is refused: returns false and leaves `threshold`
// untouched.
bool parseThreshold(std::string_view text, Threshold& threshold) noexcept;

// "W:H" an aspect, "WxH" (or "WXH") a size; each term a whole number from 1 to 2^31-1.
// Refused (false, `window` untouched): anything else.
struct WindowSpec {
    bool byAspect = true;
    std::int32_t width = 0, height = 0;
};
bool parseCropSpec(std::string_view text, WindowSpec& window) noexcept;

// "WxH" (or "WXH"), a size, for thumbnails; the same terms. Refused: false, sides untouched.
bool parseSizeSpec(std::string_view text, std::int32_t& width, std::int32_t& height) noexcept;

// A thumbnail is never larger than the window it is cut from unless asked: upsampling makes
// a larger file, no detail. The default of every front door's `enlarge`.
constexpr bool kThumbnailEnlarges = false;

// The size of a thumbnail asked at width x height, cut from a window of windowWidth x
// windowHeight (the best of that aspect): the size asked where the window holds it both ways
// or `enlarge`; else the window's own, which is then taken as it is.
void thumbnailSize(std::int32_t windowWidth, std::int32_t windowHeight, std::int32_t width, std::int32_t height,
                   bool enlarge, std::int32_t& thumbWidth, std::int32_t& thumbHeight) noexcept;

// The canonical words of a threshold ("adaptive", "otsu", "top5%", "128", "12.5"), for reports
// and errors: parseThreshold reads them back as the same threshold. "" for a kind outside the
// enum.
std::string thresholdText(const Threshold& threshold);

// Scaling of answers decided on a reduced map (mapWidth x mapHeight) back to the picture's
// pixels (pictureWidth x pictureHeight): each axis by its own ratio (pictureWidth / mapWidth
// across, pictureHeight / mapHeight down); points by the ratio, boxes by rounding edges half
// away from zero and clipping to the picture (at least one pixel each way), region pixel
// counts by the area ratio (rounded, at least 1), centroids like points; the saliency sums and means are
// the map's. A side below 1 leaves the answer as it is.
Point pointInPicture(Point p, std::int32_t mapWidth, std::int32_t mapHeight, std::int32_t pictureWidth,
                     std::int32_t pictureHeight) noexcept;
Region regionInPicture(const Region& r, std::int32_t mapWidth, std::int32_t mapHeight, std::int32_t pictureWidth,
                       std::int32_t pictureHeight) noexcept;

}  // namespace orlivane

#endif
