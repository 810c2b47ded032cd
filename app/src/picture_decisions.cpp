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

bool parseThreshold(const std::string& text, Threshold& threshold) {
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
    char* end = nullptr;
    const double value = std::strtod(number.c_str(), &end);
    if (number.empty() || end != number.c_str() + number.size() || !(value >= 0) || (top && value > 100)) return false;
    threshold = {top ? Threshold::TopPercent : Threshold::Fixed, value};
    return true;
}

std::string cropSuffix(const std::string& inputPath) {
    return endsWithAnyCase(inputPath, ".jpg") || endsWithAnyCase(inputPath, ".jpeg") ? "_crop.jpg" : "_crop.png";
}

std::string thumbnailSuffix(const std::string& inputPath) {
    return endsWithAnyCase(inputPath, ".jpg") || endsWithAnyCase(inputPath, ".jpeg") ? "_thumb.jpg" : "_thumb.png";
}

namespace {

// Decisions taken on a map of mapWidth x mapHeight, given in the picture's pixels.
struct Scale {
    double x, y;
    std::int32_t width, height;  // of the picture

    // The window of cw x ch (each cut to the picture) centred where `onMap`'s centre falls,
    // inside the picture.
    Crop window(const Crop& onMap, std::int32_t cw, std::int32_t ch) const {
        cw = std::min(cw, width);
        ch = std::min(ch, height);
        const double cx = (onMap.x + onMap.width / 2.0) * x, cy = (onMap.y + onMap.height / 2.0) * y;
        const auto place = [](double centre, std::int32_t side, std::int32_t room) {
            return std::min(std::max<std::int32_t>(0, static_cast<std::int32_t>(std::lround(centre - side / 2.0))), room - side);
        };
        return {place(cx, cw, width), place(cy, ch, height), cw, ch};
    }
    // The largest window of aspect aw : ah in the picture, as bestCropForAspect sizes it.
    Crop aspectWindow(const Crop& onMap, std::int32_t aw, std::int32_t ah) const {
        const Crop size = orlivane::aspectWindow(width, height, aw, ah);
        return window(onMap, size.width, size.height);
    }
};

PixelBuffer pixelsOf(const Picture& picture, const Crop& c) {
    PixelBuffer out(static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height));
    for (std::int32_t y = 0; y < c.height; ++y)
        for (std::int32_t x = 0; x < c.width; ++x)
            out[static_cast<std::size_t>(y) * static_cast<std::size_t>(c.width) + static_cast<std::size_t>(x)] =
                picture.pixels[static_cast<std::size_t>(c.y + y) * static_cast<std::size_t>(picture.width) +
                               static_cast<std::size_t>(c.x + x)];
    return out;
}

}  // namespace

Status decide(const std::vector<double>& map, std::int32_t mapWidth, std::int32_t mapHeight, const Picture& picture,
              const DecisionOptions& options, Decisions& out) {
    const MapView view{map.data(), mapWidth, mapHeight, static_cast<std::size_t>(mapWidth)};
    const Scale scale{static_cast<double>(picture.width) / mapWidth, static_cast<double>(picture.height) / mapHeight,
                      picture.width, picture.height};
    const bool reduced = mapWidth != picture.width || mapHeight != picture.height;
    Status status = focalPoint(view, out.focus);
    out.focus = {out.focus.x * scale.x, out.focus.y * scale.y};
    try {
        if (status == Status::Ok && (options.report || options.mask)) {
            std::vector<std::uint8_t> mask(map.size());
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
            Crop onMap;
            if (options.cropByAspect) {
                status = bestCropForAspect(view, options.cropWidth, options.cropHeight, onMap);
                out.crop = reduced ? scale.aspectWindow(onMap, options.cropWidth, options.cropHeight) : onMap;
            } else {
                const auto side = [](std::int32_t v, double by) {
                    return std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(v / by)));
                };
                status = bestCrop(view, reduced ? side(options.cropWidth, scale.x) : options.cropWidth,
                                  reduced ? side(options.cropHeight, scale.y) : options.cropHeight, onMap);
                out.crop = reduced ? scale.window(onMap, options.cropWidth, options.cropHeight) : onMap;
            }
            if (status == Status::Ok && options.copyCrop) out.cropPixels = pixelsOf(picture, out.crop);
        }
        if (status == Status::Ok && options.thumbnail) {
            Crop onMap;
            status = bestCropForAspect(view, options.thumbWidth, options.thumbHeight, onMap);
            if (status == Status::Ok) {
                const Crop c = reduced ? scale.aspectWindow(onMap, options.thumbWidth, options.thumbHeight) : onMap;
                const PictureView window{picture.pixels.data() + static_cast<std::size_t>(c.y) * static_cast<std::size_t>(picture.width) +
                                             static_cast<std::size_t>(c.x),
                                         c.width, c.height, static_cast<std::size_t>(picture.width)};
                status = resizePicture(window, options.thumbWidth, options.thumbHeight, out.thumbnail);
            }
        }
    } catch (const std::bad_alloc&) {
        return Status::OutOfMemory;
    }
    return status;
}

}  // namespace orlivane
