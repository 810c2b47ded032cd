// Computes the saliency map of a BMP file with the Orlivane libraries' in-memory API:
//   saliency_map IN.bmp OUT_FOLDER/   writes OUT_FOLDER/<base name>_saliency.bmp
#include <orlivane/bmp.h>
#include <orlivane/path_components.h>
#include <orlivane/saliency.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    using namespace orlivane;
    if (argc != 3) {
        std::fprintf(stderr, "usage: saliency_map IN.bmp OUT_FOLDER/\n");
        return 2;
    }
    auto fail = [](const char* what, Status status) {
        std::fprintf(stderr, "%s: %s\n", what, statusText(status, what).c_str());
        return 1;
    };
    // Refused up front if the work will not fit: the reader gets what the computation leaves.
    std::int32_t width = 0, height = 0;
    if (const Status s = probeBmp(argv[1], width, height); s != Status::Ok) return fail(argv[1], s);
    const std::uint64_t memory = physicalMemoryBytes(), working = saliencyWorkingBytes(width, height);
    if (memory != 0 && working >= memory) return fail(argv[1], Status::OutOfMemory);
    DecodeLimits limits;
    limits.memoryBytes = memory - working;
    Picture picture;
    if (const Status s = loadBmp(argv[1], picture, limits); s != Status::Ok) return fail(argv[1], s);
    std::vector<double> map;
    if (const Status s = computeSaliencyMap(picture.view(), map, true); s != Status::Ok) return fail(argv[1], s);
    mapToGray(map.data(), map.size(), picture.pixels.data());
    const std::string name = mapFileName(argv[1], argv[2], "_saliency.bmp");
    if (const Status s = saveBmp(name, picture.view()); s != Status::Ok) return fail(name.c_str(), s);
    return 0;
}
