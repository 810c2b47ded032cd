// The whole run on small pictures, in memory: decode, compute the normalised map, turn it
// into gray, encode it as a BMP and decode that again.
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "orlivane/bmp.h"
#include "orlivane/saliency.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orlivane;
    // Small pictures only: the whole run's cost grows with the declared size.
    std::int64_t w = 0, h = 0;
    if (fuzz::declaredSize(data, size, w, h) && (w > 64 || h > 64)) return 0;
    Picture picture;
    if (decodeBmp(data, size, picture) != Status::Ok) return 0;
    std::vector<double> map;
    if (computeSaliencyMap(picture.view(), map, true) != Status::Ok) std::abort();
    if (map.size() != picture.pixels.size()) std::abort();
    for (double v : map)
        if (!(v >= 0.0 && v < 255.5)) std::abort();  // a gray level from 0 to 255; NaN fails too
    mapToGray(map.data(), map.size(), picture.pixels.data());
    std::vector<std::uint8_t> file;
    const Status encoded = encodeBmp(picture.view(), file);
    // A picture of width 0 with rows has a row that cannot be written.
    if (encoded != (picture.width == 0 && picture.height > 0 ? Status::WriteError : Status::Ok)) std::abort();
    if (encoded != Status::Ok) return 0;
    Picture back;
    if (decodeBmp(file.data(), file.size(), back) != Status::Ok) std::abort();
    if (back.width != picture.width || back.height != picture.height || back.pixels != picture.pixels) std::abort();
    for (std::uint32_t p : back.pixels)
        if ((p & 0xFF) != ((p >> 8) & 0xFF) || (p & 0xFF) != (p >> 16)) std::abort();  // gray
    return 0;
}
