#include "orlivane/picture_run.h"

#include <new>

#include "orlivane/gray_map.h"
#include "orlivane/image_file_handler.h"
#include "orlivane/pipeline_run.h"
#include "orlivane/saliency_detector.h"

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

PictureResult makeSaliencyMap(const std::string& inputPath, const std::string& savePath, bool overlay) {
    PictureResult result;
    try {
        ImageFileHandler handler;
        PixelBuffer pixels;
        std::int32_t width = 0;
        std::int32_t height = 0;
        if (handler.loadPixels(inputPath, pixels, width, height) == 0) {
            result.status = handler.statusText;
            return result;
        }
        PixelBuffer blended;
        {
            SaliencyMap map;
            SaliencyDetector detector;
            const bool normalise = true;
            detector.computeSaliency(pixels, width, height, map, normalise);
            if (overlay) blended = pixels;
            mapToGray(map, pixels);
        }
        if (overlay) {
            const auto& colours = overlayColourMap();
            for (std::size_t i = 0; i < blended.size(); ++i)
                blended[i] = blendHalf(blended[i], colours[pixels[i] & 0xFF]);
        }
        handler.saveMap(pixels, width, height, inputPath, savePath, kMapSuffix);
        if (handler.statusText == "OK" && overlay)
            handler.saveMap(blended, width, height, inputPath, savePath, "_overlay.bmp");
        // A map that could not be written is a failure, not a finished run.
        if (handler.statusText != "OK") {
            result.status = handler.statusText;
            return result;
        }
        result.written = true;
    } catch (const std::bad_alloc&) {
        result.status = "Out of memory";
    }
    return result;
}

}  // namespace orlivane
