// The plain literal reading of the computation as a whole program, for the whole-run
// benchmark's ratio: literal_run IN.bmp OUT.bmp. Loads with the library's reader, computes
// with the tests' plain reference (six pow calls a pixel, tables as rows of vectors, one pass
// per scale), turns the map into gray and saves it with the library's writer.
#include <cstdio>

#include "orlivane/bmp.h"
#include "orlivane/image_file_handler.h"
#include "reference_saliency.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: literal_run IN.bmp OUT.bmp\n");
        return 2;
    }
    orlivane::ImageFileHandler files;
    orlivane::PixelBuffer pixels;
    std::int32_t width = 0, height = 0;
    if (files.loadPixels(argv[1], pixels, width, height) != 1) return 1;
    const std::vector<double> map = orlivane::reference::saliency(pixels, width, height, true);
    for (std::size_t i = 0; i < map.size(); ++i) pixels[i] = static_cast<std::uint32_t>(map[i] + 0.5) * 0x010101u;
    return orlivane::saveBmp(argv[2], orlivane::viewOf(pixels, width, height)) == orlivane::Status::Ok ? 0 : 1;
}
