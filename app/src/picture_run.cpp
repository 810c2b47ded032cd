#include "picture_run.h"

#include <cstdio>
#include <new>

#include "command_line.h"
#include "orlivane/path_components.h"
#include "orlivane/saliency.h"

namespace orlivane {

const std::array<std::uint32_t, 256>& overlayColourMap() {
    static const std::array<std::uint32_t, 256> table = [] {
        // Anchor colours of the inferno ramp, every eighth of the way.
        static const int anchors[9][3] = {{0, 0, 4},      {31, 12, 72},  {85, 15, 109},
                                          {136, 34, 106}, {186, 54, 85}, {227, 89, 51},
                                          {249, 140, 10}, {249, 201, 50}, {252, 255, 164}};
        std::array<std::uint32_t, 256> t{};
        for (int g = 0; g < 256; ++g) {
            const int i = g * 8 / 255;
            const int r = g * 8 - i * 255;  // position between anchor i and i + 1, in 255ths
            std::uint32_t colour = 0;
            for (int c = 0; c < 3; ++c) {
                const int v = i == 8 ? anchors[8][c] : (anchors[i][c] * (255 - r) + anchors[i + 1][c] * r + 127) / 255;
                colour = (colour << 8) | static_cast<std::uint32_t>(v);
            }
            t[static_cast<std::size_t>(g)] = colour;
        }
        return t;
    }();
    return table;
}

DecodeLimits runLimits() {
    DecodeLimits limits;
    limits.workingBytes = saliencyWorkingBytes;
    return limits;
}

std::uint64_t runWorkingBytes(std::int32_t width, std::int32_t height) {
    if (width < 0 || height < 0) return 0;
    return std::uint64_t{4} * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) +
           saliencyWorkingBytes(width, height);
}

const char* mapSuffix(const RunOptions& options) { return options.png ? "_saliency.png" : kMapSuffix; }
const char* overlaySuffix(const RunOptions& options) { return options.png ? "_overlay.png" : kOverlaySuffix; }

PictureResult makeSaliencyMap(const std::string& inputPath, const std::string& savePath, const RunOptions& options) {
    PictureResult result;
    auto failed = [&](Status status) {
        result.status = statusText(status, inputPath);
        return result;
    };
    try {
        Picture picture;
        Status status;
        if (options.anyFormat) {
            DecodeOptions decode;
            decode.keepOrientation = options.keepOrientation;
            status = loadPicture(inputPath, picture, runLimits(), decode, &result.status);
            if (status != Status::Ok) return result;
        } else {
            status = loadBmp(inputPath, picture, runLimits());
            if (status != Status::Ok) return failed(status);
        }
        PixelBuffer blended;
        {
            std::vector<double> map;
            status = computeSaliencyMap(picture.view(), map, /*normalise=*/true);
            if (status != Status::Ok) return failed(status);
            if (options.overlay) blended = picture.pixels;
            // The gray pixels take the place of the loaded ones: no second buffer.
            mapToGray(map.data(), map.size(), picture.pixels.data());
        }
        if (options.overlay) {
            const auto& colours = overlayColourMap();
            for (std::size_t i = 0; i < blended.size(); ++i)
                blended[i] = blendHalf(blended[i], colours[picture.pixels[i] & 0xFF]);
        }
        auto save = [&](const std::string& name, const PictureView& view, PngChannels channels) {
            return options.png ? savePng(name, view, channels) : saveBmp(name, view);
        };
        // The overlay first: a map on disk then always comes with its overlay.
        const std::string overlayName = mapFileName(inputPath, savePath, overlaySuffix(options));
        if (options.overlay) {
            const PictureView view{blended.data(), picture.width, picture.height, picture.view().stride};
            status = save(overlayName, view, PngChannels::Rgb);
            if (status != Status::Ok) return failed(status);
        }
        status = save(mapFileName(inputPath, savePath, mapSuffix(options)), picture.view(), PngChannels::Gray);
        // A map that could not be written is a failure, not a finished run.
        if (status != Status::Ok) {
            if (options.overlay) std::remove(overlayName.c_str());
            return failed(status);
        }
        result.written = true;
        result.status = statusMessage(Status::Ok);
    } catch (const std::bad_alloc&) {
        return failed(Status::OutOfMemory);
    }
    return result;
}

}  // namespace orlivane
