#include "picture_decisions.h"


#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <new>

namespace orlivane {

namespace {

bool wholeNumber(const std::string& text, std::int32_t& value) {
    if (text.empty() || text.size() > 9) return false;
    for (const char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = static_cast<std::int32_t>(std::strtol(text.c_str(), nullptr, 10));
    return value >= 1;
}

bool endsWithAnyCase(const std::string& name, const std::string& tail) {
    if (name.size() < tail.size()) return false;
    for (std::size_t i = 0; i < tail.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(name[name.size() - tail.size() + i])) != tail[i]) return false;
    return true;
}

}  // namespace

bool parseCropSpec(const std::string& text, DecisionOptions& options) {
    const std::size_t colon = text.find(':'), times = text.find_first_of("xX");
    const std::size_t at = colon != std::string::npos ? colon : times;
    if (at == std::string::npos || (colon != std::string::npos && times != std::string::npos)) return false;
    if (!wholeNumber(text.substr(0, at), options.cropWidth) || !wholeNumber(text.substr(at + 1), options.cropHeight))
        return false;
    options.crop = true;
    options.cropByAspect = colon != std::string::npos;
    return true;
}

bool parseThumbnailSpec(const std::string& text, DecisionOptions& options) {
    const std::size_t at = text.find_first_of("xX");
    if (at == std::string::npos || !wholeNumber(text.substr(0, at), options.thumbWidth) ||
        !wholeNumber(text.substr(at + 1), options.thumbHeight))
        return false;
    options.thumbnail = true;
    return true;
}

bool parseThreshold(const std::string& given, Threshold& threshold) {
    std::string text = given;
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (text == "adaptive") {
        threshold = {Threshold::Adaptive, 0};
        return true;
    }
    if (text == "otsu") {
        threshold = {Threshold::Otsu, 0};
        return true;
    }
    const bool top = text.size() > 4 && text.compare(0, 3, "top") == 0 && text.back() == '%';
    const std::string number = top ? text.substr(3, text.size() - 4) : text;
    // Digits and a decimal point alone: no sign, exponent, spaces, inf or nan.
    if (number.empty() || number.find_first_not_of("0123456789.") != std::string::npos ||
        number.find('.') != number.rfind('.') || number == ".")
        return false;
    const double value = std::strtod(number.c_str(), nullptr);
    if (value > (top ? 100 : 255)) return false;
    threshold = {top ? Threshold::TopPercent : Threshold::Fixed, value};
    return true;
}

namespace {

bool jpegName(const std::string& path) { return endsWithAnyCase(path, ".jpg") || endsWithAnyCase(path, ".jpeg"); }

}  // namespace

std::string cropSuffix(const std::string& inputPath) { return jpegName(inputPath) ? "_crop.jpg" : "_crop.png"; }
std::string thumbnailSuffix(const std::string& inputPath) { return jpegName(inputPath) ? "_thumb.jpg" : "_thumb.png"; }
std::string cropSuffix(PictureFormat format) { return format == PictureFormat::Jpeg ? "_crop.jpg" : "_crop.png"; }
std::string thumbnailSuffix(PictureFormat format) { return format == PictureFormat::Jpeg ? "_thumb.jpg" : "_thumb.png"; }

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

// A map's answers in the picture's pixels: how far a pixel of the map reaches across and down.
struct InPicture {
    std::int32_t mapWidth, mapHeight, width, height;
    double sx() const { return static_cast<double>(width) / mapWidth; }
    double sy() const { return static_cast<double>(height) / mapHeight; }

    Point point(Point p) const { return {p.x * sx(), p.y * sy()}; }

    // Its box's edges rounded, inside the picture and at least a pixel; its pixels counted
    // as the picture's.
    Region region(Region r) const {
        auto edge = [](double at, std::int32_t side) {
            return static_cast<std::int32_t>(std::min<double>(std::max(0.0, std::round(at)), side));
        };
        const std::int32_t x0 = std::min(edge(r.x * sx(), width), width - 1);
        const std::int32_t y0 = std::min(edge(r.y * sy(), height), height - 1);
        const std::int32_t x1 = std::max(edge((r.x + r.width) * sx(), width), x0 + 1);
        const std::int32_t y1 = std::max(edge((r.y + r.height) * sy(), height), y0 + 1);
        const double area = sx() * sy();
        r = {x0, y0, x1 - x0, y1 - y0, static_cast<std::int64_t>(std::llround(r.pixels * area)),
             r.saliencySum * area, r.meanSaliency, point(r.centroid)};
        return r;
    }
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
        const std::size_t my = std::min<std::size_t>(static_cast<std::size_t>(y * static_cast<double>(in.mapHeight) / in.height),
                                                     static_cast<std::size_t>(in.mapHeight) - 1);
        const std::uint8_t* from = mask.data() + my * static_cast<std::size_t>(in.mapWidth);
        std::uint32_t* to = pixels.data() + static_cast<std::size_t>(y) * pw;
        for (std::size_t x = 0; x < pw; ++x) to[x] = from[column[x]] * 0x010101u;
    }
}

// The mask, and the regions of the report, from the map.
Status maskAndRegions(const MapView& view, const InPicture& in, const DecisionOptions& options, Decisions& out) {
    std::vector<std::uint8_t> mask(static_cast<std::size_t>(view.width) * static_cast<std::size_t>(view.height));
    Status status = saliencyMask(view, options.threshold, mask.data(), mask.size());
    if (status == Status::Ok && options.report)
        status = salientRegions(mask.data(), mask.size(), view, kReportedRegions, out.regions);
    for (Region& r : out.regions) r = in.region(r);
    if (status == Status::Ok && options.mask) maskInPicture(mask, in, out.maskPixels);
    return status;
}

// The crop and the thumbnail, cut from the picture's own pixels where they are asked for.
Status cropAndThumbnail(const MapView& view, const InPicture& in, const Picture* picture,
                        const DecisionOptions& options, Decisions& out) {
    Status status = Status::Ok;
    if (options.crop) {
        status = options.cropByAspect
                     ? bestCropForAspectOfPicture(view, in.width, in.height, options.cropWidth, options.cropHeight, out.crop)
                     : bestCropOfPicture(view, in.width, in.height, options.cropWidth, options.cropHeight, out.crop);
        if (status == Status::Ok && options.copyCrop) out.cropPixels = pixelsOf(*picture, out.crop);
    }
    if (status == Status::Ok && options.thumbnail) {
        Crop c;
        status = bestCropForAspectOfPicture(view, in.width, in.height, options.thumbWidth, options.thumbHeight, c);
        if (status == Status::Ok)
            status = resizePicture(windowOf(*picture, c), options.thumbWidth, options.thumbHeight, out.thumbnail);
    }
    return status;
}

}  // namespace

PictureView windowOf(const Picture& picture, const Crop& c) {
    const std::size_t stride = static_cast<std::size_t>(picture.width);
    return {picture.pixels.data() + static_cast<std::size_t>(c.y) * stride + static_cast<std::size_t>(c.x), c.width,
            c.height, stride};
}

Status decide(const MapView& view, std::int32_t width, std::int32_t height, const Picture* picture,
              const DecisionOptions& options, Decisions& out) {
    const InPicture in{view.width, view.height, width, height};
    Status status = focalPoint(view, out.focus);
    out.focus = in.point(out.focus);
    try {
        if (status == Status::Ok && (options.report || options.mask)) status = maskAndRegions(view, in, options, out);
        if (status == Status::Ok) status = cropAndThumbnail(view, in, picture, options, out);
    } catch (const std::bad_alloc&) {
        return Status::OutOfMemory;
    }
    return status;
}

}  // namespace orlivane
