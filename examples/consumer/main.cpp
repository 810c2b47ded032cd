// Computes the saliency map of a BMP file with the Orlivane libraries:
//   saliency_map IN.bmp OUT_FOLDER/   writes OUT_FOLDER/<base name>_saliency.bmp
#include <orlivane/image_file_handler.h>
#include <orlivane/saliency_detector.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: saliency_map IN.bmp OUT_FOLDER/\n");
        return 2;
    }
    orlivane::ImageFileHandler files;
    orlivane::PixelBuffer pixels;
    std::int32_t width = 0, height = 0;
    if (files.loadPixels(argv[1], pixels, width, height) != 1) {
        std::fprintf(stderr, "%s\n", files.statusText.c_str());
        return 1;
    }
    orlivane::SaliencyDetector detector;
    orlivane::SaliencyMap map;
    detector.computeSaliency(pixels, width, height, map, true);
    for (std::size_t i = 0; i < map.size(); ++i) {
        const auto v = static_cast<std::uint32_t>(map[i] + 0.5);  // values lie in 0..255
        pixels[i] = v * 0x010101u;
    }
    files.saveMap(pixels, width, height, argv[1], argv[2], "_saliency.bmp");
    if (files.statusText != "OK") {
        std::fprintf(stderr, "%s\n", files.statusText.c_str());
        return 1;
    }
    return 0;
}
