#include <new>

#include "orlivane/gray_map.h"
#include "orlivane/image_file_handler.h"
#include "orlivane/pipeline_run.h"
#include "orlivane/saliency_detector.h"

namespace orlivane {

namespace {

constexpr char kOutOfMemory[] = "Out of memory";

void writeText(const std::string& text, std::FILE* out) {
    std::fwrite(text.data(), 1, text.size(), out);
}

}  // namespace

int runPipeline(const std::string& inputPath, const std::string& savePath, std::FILE* out) {
    try {
        ImageFileHandler handler;
        PixelBuffer pixels;
        std::int32_t width = 0;
        std::int32_t height = 0;
        if (handler.loadPixels(inputPath, pixels, width, height) == 0) {
            writeText(handler.statusText, out);
            return 0;
        }
        {
            SaliencyMap map;
            SaliencyDetector detector;
            const bool normalise = true;
            detector.computeSaliency(pixels, width, height, map, normalise);
            mapToGray(map, pixels);
        }
        handler.saveMap(pixels, width, height, inputPath, savePath, kMapSuffix);
        // A map that could not be written is a failure, not a finished run.
        if (handler.statusText != "OK") {
            writeText(handler.statusText, out);
            return 0;
        }
        return 1;
    } catch (const std::bad_alloc&) {
        writeText(kOutOfMemory, out);
        return 0;
    }
}

}  // namespace orlivane
