#include "picture_run.h"

#include <cstdio>
#include <new>

#include "command_line.h"
#include "orlivane/path_components.h"
#include "orlivane/saliency.h"

namespace orlivane {

DecodeLimits runLimits(bool keepPicture) {
    DecodeLimits limits;
    if (keepPicture) limits.workingBytes = saliencyWorkingBytes;
    else limits.workingBytes = saliencyWorkingBytesConsumingPixels;
    return limits;
}

std::uint64_t runWorkingBytes(std::int32_t width, std::int32_t height, int threads) {
    if (width < 0 || height < 0) return 0;
    return std::uint64_t{4} * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) +
           saliencyWorkingBytes(width, height, threads);
}

const char* mapSuffix(const RunOptions& options) { return options.png ? "_saliency.png" : kMapSuffix; }
const char* overlaySuffix(const RunOptions& options) { return options.png ? "_overlay.png" : kOverlaySuffix; }

PictureResult makeSaliencyMap(const std::string& inputPath, const std::string& savePath, const RunOptions& options,
                              RunContext* context) {
    PictureResult result;
    auto failed = [&](Status status) {
        result.status = statusText(status, inputPath);
        return result;
    };
    try {
        Picture own;
        Picture& picture = context != nullptr ? context->picture : own;
        Status status;
        if (options.anyFormat) {
            DecodeOptions decode;
            decode.keepOrientation = options.keepOrientation;
            status = loadPicture(inputPath, picture, runLimits(options.overlay), decode, &result.status);
            if (status != Status::Ok) return result;
        } else {
            status = loadBmp(inputPath, picture, runLimits(options.overlay));
            if (status != Status::Ok) return failed(status);
        }
        result.width = picture.width;
        result.height = picture.height;
        PixelBuffer blended;
        {
            std::vector<double> own;
            std::vector<double>& map = context != nullptr ? context->map : own;
            SaliencyOptions computation;
            computation.normalise = true;
            // Planes are the faster way; a picture whose planes would take more than half of
            // this machine's memory is numbered by its colours instead, where it allows.
            computation.leanMemory =
                options.leanMemory || runWorkingBytes(picture.width, picture.height) > physicalMemoryBytes() / 2;
            computation.borrowPixels = true;  // the run's own picture
            // Only the overlay needs the picture after the map.
            computation.consumePixels = !options.overlay;
            if (context != nullptr) {
                computation.threads = context->threads;
                computation.workspace = &context->workspace;
            }
            status = computeSaliencyMap(picture.view(), map, computation);
            if (status != Status::Ok) return failed(status);
            if (options.overlay) blended = picture.pixels;
            // The gray pixels take the place of the loaded ones: no second buffer.
            mapToGray(map.data(), map.size(), picture.pixels.data());
        }
        if (options.overlay) overlayPixels(blended.data(), picture.pixels.data(), blended.size(), blended.data());
        auto save = [&](const std::string& name, const PictureView& view, PngChannels channels) {
            const Status saved = options.png ? savePng(name, view, channels) : saveBmp(name, view);
            if (saved == Status::Ok) {
                result.outputs.push_back(name);
            } else {
                result.failedFile = name;
                result.systemError = lastWriteError();
            }
            return saved;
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
            result.outputs.clear();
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
