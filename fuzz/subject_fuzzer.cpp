// The subject decisions on arbitrary maps and pictures: sizes from the first bytes (up to
// 1100 across, so that the block grid is taken with cut blocks), values and pixels from the
// rest, repeated; every answer must lie inside the map or the picture it is given in.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "orlivane/subject.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orlivane;
    if (size < 8) return 0;
    const std::int32_t width = 1 + (data[0] | (data[1] << 8)) % 1100, height = 1 + data[2] % 64;
    const std::int32_t cw = 1 + (data[3] | (data[4] << 8)) % 1200, ch = 1 + data[5] % 80;
    const std::int32_t pw = width + data[6] % 200, ph = height + data[7] % 100;
    data += 8;
    size -= 8;
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<double> map(n);
    std::vector<std::uint32_t> pixels(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = size > 0 ? data[i % size] : 0;
        map[i] = b == 7 ? -1.0 : b == 9 ? std::nan("") : b;  // negative and NaN count as nothing
        pixels[i] = (size > 0 ? data[(i * 7 + 3) % size] : 0) * 0x010101u;
    }
    std::vector<double> detail;
    if (pictureDetail({pixels.data(), width, height, static_cast<std::size_t>(width)}, detail) != Status::Ok)
        std::abort();
    const MapView m{map.data(), width, height, static_cast<std::size_t>(width)};
    const MapView d{detail.data(), width, height, static_cast<std::size_t>(width)};
    const auto inside = [](const Crop& c, std::int32_t w, std::int32_t h) {
        return c.x >= 0 && c.y >= 0 && c.width >= 1 && c.height >= 1 && c.x + c.width <= w && c.y + c.height <= h;
    };
    Crop crop;
    if (subjectCrop(m, d, cw, ch, crop) != Status::Ok || !inside(crop, width, height) ||
        crop.width != std::min(cw, width) || crop.height != std::min(ch, height))
        std::abort();
    if (subjectCropOfPicture(m, d, pw, ph, cw, ch, crop) != Status::Ok || !inside(crop, pw, ph)) std::abort();
    if (subjectCropForAspectOfPicture(m, d, pw, ph, cw, ch, crop) != Status::Ok || !inside(crop, pw, ph)) std::abort();
    std::vector<std::uint8_t> mask(n), alone(n);
    std::vector<Region> regions;
    if (subjectRegions(m, d, 5, regions, mask.data(), mask.size()) != Status::Ok || regions.size() > 5) std::abort();
    if (subjectMask(m, d, alone.data(), alone.size()) != Status::Ok || alone != mask) std::abort();
    for (const Region& r : regions)
        if (!inside({r.x, r.y, r.width, r.height}, width, height) || r.pixels < 1 ||
            r.pixels > std::int64_t{r.width} * r.height || !(r.saliencySum >= 0))
            std::abort();
    for (const std::uint8_t v : mask)
        if (v != 0 && v != 255) std::abort();
    return 0;
}
