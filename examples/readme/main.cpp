// The README's example: the saliency map of a BMP picture, saved into a folder that exists.
//   readme_example IN.bmp OUT_FOLDER/   writes OUT_FOLDER/<base name>_saliency.bmp
#include <orlivane/image_file_handler.h>
#include <orlivane/saliency_detector.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IN.bmp OUT_FOLDER/\n", argv[0]);
        return 2;
    }
    orlivane::ImageFileHandler files;
    orlivane::PixelBuffer pixels;  // 0x00RRGGBB, top row first
    std::int32_t width = 0, height = 0;
    if (files.loadPixels(argv[1], pixels, width, height) != 1) {
        std::fprintf(stderr, "%s: %s\n", argv[1], files.statusText.c_str());
        return 1;
    }

    orlivane::SaliencyDetector detector;
    orlivane::SaliencyMap map;  // one double a pixel, 0..255 when normalised
    detector.computeSaliency(pixels, width, height, map, /*normalise=*/true);

    orlivane::mapToGray(map.data(), map.size(), pixels.data());  // value + 0.5, truncated
    files.saveMap(pixels, width, height, argv[1], argv[2], "_saliency.bmp");
    if (files.statusText != "OK") {  // a missing folder, a full disk: nothing is left behind
        std::fprintf(stderr, "%s: %s\n", argv[2], files.statusText.c_str());
        return 1;
    }
    return 0;
}
