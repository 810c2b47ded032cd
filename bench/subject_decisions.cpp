// The subject decisions of photographs, for the quality and speed benchmarks: each picture
// decoded shrunk to a longest side, its map, the detail of that same reduced picture, then
// the crops of three aspects (also with a smallest scale of 0.5), the focal point, the regions
// and the mask, given in the full picture's pixels
// (the mask at the map's size, as a PNG in MASKS). One JSON object a line; `ms` the median of
// five runs of the decisions alone (detail, crops, mask, regions), `crop_ms` of the detail and
// one 16:9 crop, `regions_ms` of the regions with their mask from a detail made beforehand,
// `whole_ms` and `crop_whole_ms` of those with the decoding and the map.
// Usage: subject_decisions DECIDE_AT MASKS PHOTO...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "orlivane/pictures.h"
#include "orlivane/regions.h"
#include "orlivane/saliency.h"
#include "orlivane/subject.h"

namespace {

using namespace orlivane;

struct Decided {
    Crop crops[3];
    Crop tight[3];  // subjectCrops' first with a smallest scale of 0.5
    Point focus;
    std::vector<Region> regions;
    std::vector<std::uint8_t> mask;
};

constexpr std::int32_t kAspects[3][2] = {{1, 1}, {16, 9}, {4, 5}};

bool decideAll(const std::vector<double>& map, const Picture& reduced, std::int32_t width, std::int32_t height,
               Decided& out) {
    std::vector<double> detail;
    if (pictureDetail(reduced.view(), detail) != Status::Ok) return false;
    const MapView m{map.data(), reduced.width, reduced.height, static_cast<std::size_t>(reduced.width)};
    const MapView d{detail.data(), reduced.width, reduced.height, static_cast<std::size_t>(reduced.width)};
    for (int i = 0; i < 3; ++i)
        if (subjectCropForAspectOfPicture(m, d, width, height, kAspects[i][0], kAspects[i][1], out.crops[i]) !=
            Status::Ok)
            return false;
    std::vector<ScoredCrop> ranked;
    for (int i = 0; i < 3; ++i) {
        if (subjectCrops(m, d, width, height, {true, kAspects[i][0], kAspects[i][1]}, 0.5, 1, ranked) != Status::Ok)
            return false;
        out.tight[i] = ranked.front().crop;
    }
    if (subjectFocus(m, d, out.focus) != Status::Ok) return false;
    out.mask.resize(map.size());
    return subjectRegions(m, d, 5, out.regions, out.mask.data(), out.mask.size()) == Status::Ok;
}

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: subject_decisions DECIDE_AT MASKS PHOTO...\n");
        return 2;
    }
    const std::int32_t decideAt = std::atoi(argv[1]);
    const std::string masks = argv[2];
    for (int a = 3; a < argc; ++a) {
        const std::string path = argv[a];
        std::vector<double> whole, alone, cropOnly, cropWhole, regionsOnly;
        Decided decided;
        Picture reduced;
        std::vector<double> map;
        std::int32_t width = 0, height = 0;
        for (int run = 0; run < 5; ++run) {
            const auto start = std::chrono::steady_clock::now();
            PictureFile file;
            DecodeOptions options;
            options.reduceTo = decideAt;
            if (!file.open(path).ok() || !file.decode(reduced, {}, options).ok()) {
                std::fprintf(stderr, "%s: not read\n", path.c_str());
                return 1;
            }
            width = file.width();
            height = file.height();
            if (reducePicture(reduced, decideAt) != Status::Ok ||
                computeSaliencyMap(reduced.view(), map, true) != Status::Ok)
                return 1;
            const double made = msSince(start);
            const auto decisions = std::chrono::steady_clock::now();
            if (!decideAll(map, reduced, width, height, decided)) return 1;
            alone.push_back(msSince(decisions));
            whole.push_back(msSince(start));
            // One crop alone, as a crop tool decides it: the detail and the 16:9 window.
            const auto one = std::chrono::steady_clock::now();
            std::vector<double> detail;
            Crop crop;
            const MapView m{map.data(), reduced.width, reduced.height, static_cast<std::size_t>(reduced.width)};
            const MapView d{nullptr, reduced.width, reduced.height, static_cast<std::size_t>(reduced.width)};
            if (pictureDetail(reduced.view(), detail) != Status::Ok ||
                subjectCropForAspectOfPicture(m, {detail.data(), d.width, d.height, d.stride}, width, height, 16, 9,
                                              crop) != Status::Ok)
                return 1;
            cropOnly.push_back(msSince(one));
            cropWhole.push_back(made + cropOnly.back());
            const auto regions = std::chrono::steady_clock::now();
            if (subjectRegions(m, {detail.data(), d.width, d.height, d.stride}, 5, decided.regions, decided.mask.data(),
                               decided.mask.size()) != Status::Ok)
                return 1;
            regionsOnly.push_back(msSince(regions));
        }
        const std::size_t slash = path.find_last_of('/');
        const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
        Picture maskPicture{reduced.width, reduced.height, {}};
        for (const std::uint8_t v : decided.mask) maskPicture.pixels.push_back(v * 0x010101u);
        const std::string maskPath = masks + "/" + name + ".mask.png";
        if (savePng(maskPath, maskPicture.view(), PngChannels::Gray) != Status::Ok) return 1;
        std::printf("{\"photo\": \"%s\", \"size\": [%d, %d], \"map\": [%d, %d], \"crops\": {", name.c_str(), width,
                    height, reduced.width, reduced.height);
        for (int i = 0; i < 3; ++i)
            std::printf("%s\"%d:%d\": [%d, %d, %d, %d]", i ? ", " : "", kAspects[i][0], kAspects[i][1],
                        decided.crops[i].x, decided.crops[i].y, decided.crops[i].width, decided.crops[i].height);
        std::printf("}, \"tight\": {");
        for (int i = 0; i < 3; ++i)
            std::printf("%s\"%d:%d\": [%d, %d, %d, %d]", i ? ", " : "", kAspects[i][0], kAspects[i][1],
                        decided.tight[i].x, decided.tight[i].y, decided.tight[i].width, decided.tight[i].height);
        std::printf("}, \"focus\": [%.4f, %.4f], \"regions\": [", decided.focus.x, decided.focus.y);
        for (std::size_t i = 0; i < decided.regions.size(); ++i) {
            const Region& r = decided.regions[i];
            std::printf("%s[%d, %d, %d, %d, %.2f, %.2f]", i ? ", " : "", r.x, r.y, r.width, r.height, r.centroid.x,
                        r.centroid.y);
        }
        std::printf(
            "], \"mask\": \"%s\", \"ms\": %.2f, \"crop_ms\": %.2f, \"regions_ms\": %.2f, \"whole_ms\": %.2f, "
            "\"crop_whole_ms\": %.2f}\n",
            maskPath.c_str(), median(alone), median(cropOnly), median(regionsOnly), median(whole), median(cropWhole));
    }
    return 0;
}
