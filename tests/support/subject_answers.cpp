/*
 * Builds the JSON by hand, its keys in a fixed order. decidedOn makes a picture's map and detail
 * once, and the crops, focus, regions and mask are all decided from those two. The same is then
 * done on a reduced copy, whose crop and focus are given in the full picture's pixels. A status
 * other than Ok throws from ok, so the caller gets a whole text or none.
 */
#include "subject_answers.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "orlivane/decisions.h"
#include "orlivane/pictures.h"
#include "orlivane/saliency.h"
#include "orlivane/subject.h"

namespace orlivane::test {

namespace {

void ok(Status status, const char* what) {
    if (status != Status::Ok) throw std::runtime_error(std::string(what) + ": " + statusMessage(status));
}

// Seventeen significant digits are enough to read back the same double, and the longest such text
// fits well inside 40 characters.
std::string number(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

std::string box(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
    return "{\"x\": " + std::to_string(x) + ", \"y\": " + std::to_string(y) + ", \"width\": " + std::to_string(w) +
           ", \"height\": " + std::to_string(h) + "}";
}

std::string box(const Crop& c) { return box(c.x, c.y, c.width, c.height); }

std::string point(const Point& p) { return "{\"x\": " + number(p.x) + ", \"y\": " + number(p.y) + "}"; }

// A map and the detail of the picture it was made from.
struct Decided {
    // The views point into these vectors, so they hold only while the vectors live and keep their
    // size. A copy's views would still point at the first one's data; a move keeps the buffers,
    // which lets decidedOn return one.
    std::vector<double> map, detail;
    MapView mapView, detailView;
};

Decided decidedOn(const PictureView& picture) {
    Decided d;
    ok(computeSaliencyMap(picture, d.map, true), "map");
    ok(pictureDetail(picture, d.detail), "detail");
    const auto stride = static_cast<std::size_t>(picture.width);
    d.mapView = {d.map.data(), picture.width, picture.height, stride};
    d.detailView = {d.detail.data(), picture.width, picture.height, stride};
    return d;
}

// width and height are those of the picture the boxes are for, which can be larger than the map.
// The list returned is never empty, so callers may take element 0.
std::vector<ScoredCrop> crops(const Decided& d, std::int32_t width, std::int32_t height, std::int32_t a, std::int32_t b,
                              double minScale, std::size_t count) {
    std::vector<ScoredCrop> out;
    ok(subjectCrops(d.mapView, d.detailView, width, height, WindowSpec{true, a, b}, minScale, count, out), "crops");
    if (out.empty()) throw std::runtime_error("no crop");
    return out;
}

}  // namespace

std::string subjectAnswersJson(const Picture& picture, const std::string& name) {
    const std::int32_t w = picture.width, h = picture.height;
    const Decided d = decidedOn(picture.view());
    std::string json = "{\n  \"picture\": \"" + name + "\",\n  \"width\": " + std::to_string(w) +
                       ",\n  \"height\": " + std::to_string(h) + ",\n";
    json += "  \"crop\": {\"1:1\": " + box(crops(d, w, h, 1, 1, kDefaultMinCropScale, 1)[0].crop) +
            ", \"4:5\": " + box(crops(d, w, h, 4, 5, kDefaultMinCropScale, 1)[0].crop) + "},\n";
    json += "  \"ranked\": {\"aspect\": \"" + std::to_string(kRankedAspectWidth) + ":" +
            std::to_string(kRankedAspectHeight) + "\", \"count\": " + std::to_string(kRankedCount) +
            ", \"minScale\": " + minScaleText(kRankedMinScale) + ", \"crops\": [";
    const std::vector<ScoredCrop> ranked =
        crops(d, w, h, kRankedAspectWidth, kRankedAspectHeight, kRankedMinScale, kRankedCount);
    for (std::size_t i = 0; i < ranked.size(); ++i) {
        std::string one = box(ranked[i].crop);
        // Puts the score in front of the box's closing brace.
        one.insert(one.size() - 1, ", \"score\": " + number(ranked[i].score));
        json += (i ? ", " : "") + one;
    }
    json += "]},\n";
    Point focus;
    ok(subjectFocus(d.mapView, d.detailView, focus), "focus");
    json += "  \"focus\": " + point(focus) + ",\n";
    std::vector<Region> regions;
    std::vector<std::uint8_t> mask(d.map.size());
    // One call fills both the regions and the mask, so the box and the checksum below belong to
    // the same decision.
    ok(subjectRegions(d.mapView, d.detailView, kReportedRegions, regions, mask.data(), mask.size()), "regions");
    json +=
        "  \"box\": " +
        (regions.empty() ? std::string("null") : box(regions[0].x, regions[0].y, regions[0].width, regions[0].height)) +
        ",\n";
    // FNV-1a over the mask's bytes (0 or 255), rows packed: a checksum each language makes alike.
    std::uint32_t hash = 2166136261u;
    std::int64_t on = 0;
    for (const std::uint8_t m : mask) {
        // The product wraps modulo 2^32, as the hash needs; a language with wider integers must
        // cut it to 32 bits.
        hash = (hash ^ m) * 16777619u;
        on += m != 0;
    }
    json += "  \"mask\": {\"pixels\": " + std::to_string(on) + ", \"fnv1a\": " + std::to_string(hash) + "},\n";
    Picture reduced;
    ok(reducePicture(picture.view(), kAnswersDecideAt, reduced), "reduce");
    const Decided r = decidedOn(reduced.view());
    Point reducedFocus;
    ok(subjectFocus(r.mapView, r.detailView, reducedFocus), "focus");
    // Only the focus needs scaling back: crops is given w and h below and answers in full-size
    // pixels already.
    reducedFocus = pointInPicture(reducedFocus, reduced.width, reduced.height, w, h);
    json += "  \"reduced\": {\"decideAt\": " + std::to_string(kAnswersDecideAt) +
            ", \"width\": " + std::to_string(reduced.width) + ", \"height\": " + std::to_string(reduced.height) +
            ", \"crop\": {\"1:1\": " + box(crops(r, w, h, 1, 1, kDefaultMinCropScale, 1)[0].crop) +
            "}, \"focus\": " + point(reducedFocus) + "}\n}\n";
    return json;
}

}  // namespace orlivane::test
