#include "picture_decisions.h"

#include "orlivane/pictures.h"

#include <cctype>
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

Status decide(const std::vector<double>& map, const Picture& picture, const DecisionOptions& options, Decisions& out) {
    const MapView view{map.data(), picture.width, picture.height, static_cast<std::size_t>(picture.width)};
    Status status = focalPoint(view, out.focus);
    try {
        if (status == Status::Ok && (options.report || options.mask)) {
            std::vector<std::uint8_t> mask(map.size());
            status = saliencyMask(view, options.threshold, mask.data(), mask.size());
            if (status == Status::Ok && options.report) status = salientRegions(mask.data(), mask.size(), view, 5, out.regions);
            if (status == Status::Ok && options.mask) {
                out.maskPixels.resize(mask.size());
                for (std::size_t i = 0; i < mask.size(); ++i) out.maskPixels[i] = mask[i] * 0x010101u;
            }
        }
        if (status == Status::Ok && options.crop) {
            status = options.cropByAspect ? bestCropForAspect(view, options.cropWidth, options.cropHeight, out.crop)
                                          : bestCrop(view, options.cropWidth, options.cropHeight, out.crop);
            if (status == Status::Ok) {
                const Crop& c = out.crop;
                out.cropPixels.resize(static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height));
                for (std::int32_t y = 0; y < c.height; ++y)
                    for (std::int32_t x = 0; x < c.width; ++x)
                        out.cropPixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(c.width) + static_cast<std::size_t>(x)] =
                            picture.pixels[static_cast<std::size_t>(c.y + y) * static_cast<std::size_t>(picture.width) +
                                           static_cast<std::size_t>(c.x + x)];
            }
        }
        if (status == Status::Ok && options.thumbnail) {
            Crop c;
            status = bestCropForAspect(view, options.thumbWidth, options.thumbHeight, c);
            if (status == Status::Ok) {
                const PictureView window{picture.pixels.data() + static_cast<std::size_t>(c.y) * static_cast<std::size_t>(picture.width) + static_cast<std::size_t>(c.x),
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
