#include "picture_decisions.h"

#include "orlivane/pictures.h"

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

namespace {

// How far a pixel of the map reaches in the picture, across and down.
struct Scale {
    double x, y;
};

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

}  // namespace

PictureView windowOf(const Picture& picture, const Crop& c) {
    const std::size_t stride = static_cast<std::size_t>(picture.width);
    return {picture.pixels.data() + static_cast<std::size_t>(c.y) * stride + static_cast<std::size_t>(c.x), c.width,
            c.height, stride};
}

Status decide(const double* map, std::int32_t mapWidth, std::int32_t mapHeight, const Picture& picture,
              const DecisionOptions& options, Decisions& out) {
    const MapView view{map, mapWidth, mapHeight, static_cast<std::size_t>(mapWidth)};
    const Scale scale{static_cast<double>(picture.width) / mapWidth, static_cast<double>(picture.height) / mapHeight};
    Status status = focalPoint(view, out.focus);
    out.focus = {out.focus.x * scale.x, out.focus.y * scale.y};
    try {
        if (status == Status::Ok && (options.report || options.mask)) {
            std::vector<std::uint8_t> mask(static_cast<std::size_t>(mapWidth) * static_cast<std::size_t>(mapHeight));
            status = saliencyMask(view, options.threshold, mask.data(), mask.size());
            if (status == Status::Ok && options.report) status = salientRegions(mask.data(), mask.size(), view, 5, out.regions);
            for (Region& r : out.regions) {
                const std::int32_t x1 = static_cast<std::int32_t>(std::lround((r.x + r.width) * scale.x));
                const std::int32_t y1 = static_cast<std::int32_t>(std::lround((r.y + r.height) * scale.y));
                r.x = static_cast<std::int32_t>(std::lround(r.x * scale.x));
                r.y = static_cast<std::int32_t>(std::lround(r.y * scale.y));
                r.width = std::max(1, std::min(x1, picture.width) - r.x);
                r.height = std::max(1, std::min(y1, picture.height) - r.y);
                r.centroid = {r.centroid.x * scale.x, r.centroid.y * scale.y};
            }
            if (status == Status::Ok && options.mask) {
                // At the picture's size: each pixel takes the map pixel it falls in.
                const std::size_t pw = static_cast<std::size_t>(picture.width);
                out.maskPixels.resize(pw * static_cast<std::size_t>(picture.height));
                for (std::int32_t y = 0; y < picture.height; ++y) {
                    const std::size_t my = std::min<std::size_t>(static_cast<std::size_t>(y / scale.y), static_cast<std::size_t>(mapHeight) - 1);
                    for (std::int32_t x = 0; x < picture.width; ++x) {
                        const std::size_t mx = std::min<std::size_t>(static_cast<std::size_t>(x / scale.x), static_cast<std::size_t>(mapWidth) - 1);
                        out.maskPixels[static_cast<std::size_t>(y) * pw + static_cast<std::size_t>(x)] =
                            mask[my * static_cast<std::size_t>(mapWidth) + mx] * 0x010101u;
                    }
                }
            }
        }
        if (status == Status::Ok && options.crop) {
            status = options.cropByAspect ? bestCropForAspectOfPicture(view, picture.width, picture.height,
                                                                       options.cropWidth, options.cropHeight, out.crop)
                                          : bestCropOfPicture(view, picture.width, picture.height, options.cropWidth,
                                                              options.cropHeight, out.crop);
            if (status == Status::Ok && options.copyCrop) out.cropPixels = pixelsOf(picture, out.crop);
        }
        if (status == Status::Ok && options.thumbnail) {
            Crop c;
            status = bestCropForAspectOfPicture(view, picture.width, picture.height, options.thumbWidth,
                                                options.thumbHeight, c);
            if (status == Status::Ok) status = resizePicture(windowOf(picture, c), options.thumbWidth, options.thumbHeight, out.thumbnail);
        }
    } catch (const std::bad_alloc&) {
        return Status::OutOfMemory;
    }
    return status;
}

}  // namespace orlivane
