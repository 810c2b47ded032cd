// A photograph of any format the library reads (JPEG turned upright, PNG, BMP) to its
// saliency map as an 8-bit gray PNG: the in-memory API, built with the README's pkg-config line.
//   jpeg_example IN.jpg OUT.png
#include <orlivane/pictures.h>
#include <orlivane/saliency.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IN.jpg OUT.png\n", argv[0]);
        return 2;
    }
    orlivane::Picture picture;
    const orlivane::Outcome loaded = orlivane::loadPicture(argv[1], picture);
    if (!loaded.ok()) {
        std::fprintf(stderr, "%s\n", loaded.text(argv[1]).c_str());
        return 1;
    }
    std::vector<double> map;
    if (orlivane::computeSaliencyMap(picture.view(), map, /*normalise=*/true) != orlivane::Status::Ok) {
        std::fprintf(stderr, "%s: out of memory\n", argv[1]);
        return 1;
    }
    orlivane::mapToGray(map.data(), map.size(), picture.pixels.data());  // the picture's memory, now gray
    const orlivane::Status saved = orlivane::savePng(argv[2], picture.view(), orlivane::PngChannels::Gray);
    if (saved != orlivane::Status::Ok) {
        std::fprintf(stderr, "%s: %s\n", argv[2], orlivane::statusMessage(saved));
        return 1;
    }
    return 0;
}
