// Decisions from maps: fixtures whose answers are known by construction, and the crop and
// the regions against plain brute-force versions on random maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <random>

#include "orlivane/regions.h"

namespace orlivane {
namespace {

struct Map {
    std::int32_t width, height;
    std::vector<double> values;
    Map(std::int32_t w, std::int32_t h, double fill = 0)
        : width(w), height(h), values(static_cast<std::size_t>(w * h), fill) {}
    double& at(std::int32_t x, std::int32_t y) { return values[static_cast<std::size_t>(y * width + x)]; }
    void fill(std::int32_t x0, std::int32_t y0, std::int32_t w, std::int32_t h, double v) {
        for (std::int32_t y = y0; y < y0 + h; ++y)
            for (std::int32_t x = x0; x < x0 + w; ++x) at(x, y) = v;
    }
    MapView view() const { return {values.data(), width, height, static_cast<std::size_t>(width)}; }
};

std::vector<std::uint8_t> maskOf(const Map& m, Threshold t, double* level = nullptr) {
    std::vector<std::uint8_t> mask(m.values.size());
    EXPECT_EQ(saliencyMask(m.view(), t, mask.data(), mask.size(), level), Status::Ok);
    return mask;
}

void expectCrop(const Crop& c, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
    EXPECT_EQ(c.x, x);
    EXPECT_EQ(c.y, y);
    EXPECT_EQ(c.width, w);
    EXPECT_EQ(c.height, h);
}

// A bright 10 x 8 square at (5, 7) on a plain 40 x 30 field: every answer is exact.
TEST(Regions, BrightSquareOnAPlainField) {
    Map m(40, 30);
    m.fill(5, 7, 10, 8, 200);
    Point focus;
    ASSERT_EQ(focalPoint(m.view(), focus), Status::Ok);
    EXPECT_EQ(focus.x, 10.0);
    EXPECT_EQ(focus.y, 11.0);
    double level = 0;
    const std::vector<std::uint8_t> mask = maskOf(m, {}, &level);
    EXPECT_EQ(level, 2 * (200.0 * 80 / 1200));  // twice the mean
    for (std::int32_t y = 0; y < 30; ++y)
        for (std::int32_t x = 0; x < 40; ++x)
            EXPECT_EQ(mask[static_cast<std::size_t>(y * 40 + x)], x >= 5 && x < 15 && y >= 7 && y < 15 ? 255 : 0);
    std::vector<Region> regions;
    ASSERT_EQ(salientRegions(mask.data(), mask.size(), m.view(), 5, regions), Status::Ok);
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].x, 5);
    EXPECT_EQ(regions[0].y, 7);
    EXPECT_EQ(regions[0].width, 10);
    EXPECT_EQ(regions[0].height, 8);
    EXPECT_EQ(regions[0].pixels, 80);
    EXPECT_EQ(regions[0].saliencySum, 16000.0);
    EXPECT_EQ(regions[0].meanSaliency, 200.0);
    EXPECT_EQ(regions[0].centroid.x, 10.0);
    EXPECT_EQ(regions[0].centroid.y, 11.0);
    Crop crop;
    ASSERT_EQ(bestCrop(m.view(), 10, 8, crop), Status::Ok);
    expectCrop(crop, 5, 7, 10, 8);
    // 30 x 30: every window from x = 0 to 5 holds the square; x = 0's centre (15) is nearest
    // the focal point's 10.
    ASSERT_EQ(bestCropForAspect(m.view(), 1, 1, crop), Status::Ok);
    expectCrop(crop, 0, 0, 30, 30);
    ASSERT_EQ(bestCropForAspect(m.view(), 16, 9, crop), Status::Ok);
    expectCrop(crop, 0, 0, 40, 22);  // every y from 0 to 7 holds the square: y = 0's centre is nearest
    // A picture narrower than the crop: the crop is cut to it.
    Map tall(10, 50);
    tall.fill(2, 30, 3, 3, 255);
    ASSERT_EQ(bestCrop(tall.view(), 20, 20, crop), Status::Ok);
    EXPECT_EQ(crop.width, 10);
    EXPECT_EQ(crop.height, 20);
    EXPECT_LE(crop.y, 30);
    EXPECT_GE(crop.y + 20, 33);
}

// A bright edge beside the subject: the window that takes it in holds 3 % more, within the
// tie, so the window nearest the focal point keeps the subject whole instead.
TEST(Regions, CropNearlyAsSalientAndNearerTheFocusWins) {
    Map m(30, 10);
    m.fill(9, 0, 12, 10, 100);
    m.fill(21, 0, 1, 10, 130);
    Crop crop;
    ASSERT_EQ(bestCrop(m.view(), 10, 10, crop), Status::Ok);
    expectCrop(crop, 11, 0, 10, 10);  // x = 12 holds 10300 against 10000, but its centre is farther
    m.fill(21, 0, 1, 10, 255);        // 11 % more: no longer a tie
    ASSERT_EQ(bestCrop(m.view(), 10, 10, crop), Status::Ok);
    expectCrop(crop, 12, 0, 10, 10);
}

// A crop decided on a reduced picture's map, given in the full picture's pixels: of the size
// or aspect asked for, centred where the map's window was; on a map of the picture's own
// size, bestCrop's and bestCropForAspect's windows.
TEST(Regions, CropsOfAPictureFromItsReducedMap) {
    Map m(40, 30);
    m.fill(30, 5, 6, 6, 255);  // centre (33, 8): (330, 80) in a 400 x 300 picture
    Crop crop;
    ASSERT_EQ(bestCropOfPicture(m.view(), 400, 300, 100, 60, crop), Status::Ok);
    expectCrop(crop, 280, 50, 100, 60);
    ASSERT_EQ(bestCropForAspectOfPicture(m.view(), 400, 300, 1, 1, crop), Status::Ok);
    expectCrop(crop, 100, 0, 300, 300);  // centred at 330, moved inside the picture
    ASSERT_EQ(bestCropOfPicture(m.view(), 400, 300, 1000, 1000, crop), Status::Ok);
    expectCrop(crop, 0, 0, 400, 300);  // cut to the picture
    EXPECT_EQ(bestCropOfPicture(m.view(), 0, 300, 10, 10, crop), Status::UnsupportedSize);
    EXPECT_EQ(bestCropForAspectOfPicture(m.view(), 400, 300, 0, 1, crop), Status::UnsupportedSize);
    std::mt19937 random(5);
    for (int round = 0; round < 20; ++round) {
        for (double& v : m.values) v = static_cast<double>(random() % 6) * 51;
        const std::int32_t a = 1 + static_cast<std::int32_t>(random() % 50),
                           b = 1 + static_cast<std::int32_t>(random() % 40);
        Crop plain, own;
        ASSERT_EQ(bestCrop(m.view(), a, b, plain), Status::Ok);
        ASSERT_EQ(bestCropOfPicture(m.view(), 40, 30, a, b, own), Status::Ok);
        expectCrop(own, plain.x, plain.y, plain.width, plain.height);
        ASSERT_EQ(bestCropForAspect(m.view(), a, b, plain), Status::Ok);
        ASSERT_EQ(bestCropForAspectOfPicture(m.view(), 40, 30, a, b, own), Status::Ok);
        expectCrop(own, plain.x, plain.y, plain.width, plain.height);
    }
}

// Two blobs and a speck: the regions by saliency sum, 8-connected, the speck dropped.
TEST(Regions, BlobsRankedBySaliencyAndSpecksDropped) {
    Map m(100, 100);
    m.fill(60, 60, 4, 4, 150);  // 2400
    m.fill(10, 10, 5, 5, 100);  // 2500
    m.at(15, 15) = 100;         // touches the first blob by a corner only
    m.at(90, 5) = 255;          // one pixel: below a thousandth of the picture
    std::vector<std::uint8_t> mask = maskOf(m, {Threshold::Fixed, 0});
    std::vector<Region> regions;
    ASSERT_EQ(salientRegions(mask.data(), mask.size(), m.view(), 5, regions), Status::Ok);
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[0].saliencySum, 2600.0);
    EXPECT_EQ(regions[0].pixels, 26);
    EXPECT_EQ(regions[0].width, 6);
    EXPECT_EQ(regions[1].saliencySum, 2400.0);
    EXPECT_EQ(regions[1].x, 60);
    ASSERT_EQ(salientRegions(mask.data(), mask.size(), m.view(), 1, regions), Status::Ok);
    EXPECT_EQ(regions.size(), 1u);
}

TEST(Regions, ThresholdsOfEveryKind) {
    Map m(10, 10);
    for (std::int32_t i = 0; i < 100; ++i) m.values[static_cast<std::size_t>(i)] = i < 60 ? 50 : 200;
    double level = 0;
    // Every level from 50 to 199 parts the two groups alike: Otsu's is the lowest of them.
    std::vector<std::uint8_t> otsu = maskOf(m, {Threshold::Otsu, 0}, &level);
    EXPECT_EQ(level, 50.0);
    EXPECT_EQ(std::count(otsu.begin(), otsu.end(), 255), 40);
    // Twice the mean (110) cuts there too; a mean past 127.5 is capped at 255.
    maskOf(m, {}, &level);
    EXPECT_EQ(level, 2 * ((60 * 50.0 + 40 * 200.0) / 100));
    Map bright(4, 1, 250);
    const std::vector<std::uint8_t> none = maskOf(bright, {}, &level);
    EXPECT_EQ(std::count(none.begin(), none.end(), 255), 0);
    EXPECT_EQ(level, 255.0);
    Map ramp(10, 10);
    for (std::int32_t i = 0; i < 100; ++i) ramp.values[static_cast<std::size_t>(i)] = i + 1;
    const struct {
        double percent;
        int kept;
    } tops[] = {{0, 0}, {10, 10}, {12.5, 13}, {100, 100}};
    for (const auto& t : tops) {
        const std::vector<std::uint8_t> top = maskOf(ramp, {Threshold::TopPercent, t.percent});
        EXPECT_EQ(std::count(top.begin(), top.end(), 255), t.kept) << t.percent;
        if (t.kept > 0) {
            EXPECT_EQ(top[static_cast<std::size_t>(100 - t.kept)], 255);
        }
    }
    const std::vector<std::uint8_t> fixed = maskOf(ramp, {Threshold::Fixed, 90});
    EXPECT_EQ(std::count(fixed.begin(), fixed.end(), 255), 10);  // above the level, not at it
    // An all-zero map has no salient pixel under any rule, a share of its ties included.
    Map zero(8, 8);
    for (const Threshold t : {Threshold{Threshold::Adaptive, 0}, Threshold{Threshold::Otsu, 0},
                              Threshold{Threshold::TopPercent, 10}, Threshold{Threshold::Fixed, 0}}) {
        const std::vector<std::uint8_t> none = maskOf(zero, t);
        EXPECT_EQ(std::count(none.begin(), none.end(), 255), 0);
    }
    Point centre;
    ASSERT_EQ(focalPoint(zero.view(), centre), Status::Ok);
    EXPECT_EQ(centre.x, 4.0);
    EXPECT_EQ(centre.y, 4.0);
}

TEST(Regions, BadSizesAndArgumentsAreRefused) {
    Map m(4, 3, 1);
    std::vector<std::uint8_t> mask(12), shortMask(11);
    std::vector<Region> regions;
    Point p;
    Crop c;
    const MapView good = m.view();
    const MapView negative{m.values.data(), -1, 3, 4}, noValues{nullptr, 4, 3, 4}, narrow{m.values.data(), 4, 3, 3},
        empty{m.values.data(), 0, 0, 0}, huge{m.values.data(), 65536, 65536, 65536};
    EXPECT_EQ(focalPoint(negative, p), Status::UnsupportedSize);
    EXPECT_EQ(focalPoint(huge, p), Status::UnsupportedSize);
    EXPECT_EQ(focalPoint(noValues, p), Status::SizeMismatch);
    EXPECT_EQ(focalPoint(narrow, p), Status::SizeMismatch);
    EXPECT_EQ(focalPoint(empty, p), Status::UnsupportedSize);
    EXPECT_EQ(saliencyMask(good, {}, shortMask.data(), shortMask.size()), Status::SizeMismatch);
    EXPECT_EQ(saliencyMask(good, {Threshold::TopPercent, 100.5}, mask.data(), mask.size()),
              Status::UnsupportedThreshold);
    EXPECT_EQ(saliencyMask(good, {Threshold::Fixed, std::nan("")}, mask.data(), mask.size()),
              Status::UnsupportedThreshold);
    EXPECT_EQ(salientRegions(shortMask.data(), shortMask.size(), good, 5, regions), Status::SizeMismatch);
    EXPECT_EQ(salientRegions(mask.data(), mask.size(), noValues, 5, regions), Status::SizeMismatch);
    EXPECT_EQ(bestCrop(good, 0, 2, c), Status::UnsupportedSize);
    EXPECT_EQ(bestCrop(empty, 2, 2, c), Status::UnsupportedSize);
    EXPECT_EQ(bestCropForAspect(good, 1, 0, c), Status::UnsupportedSize);
    EXPECT_EQ(bestCropForAspect(narrow, 1, 1, c), Status::SizeMismatch);
}

// Refusals that once divided by zero, gave a window of no height, or left the mask unwritten.
TEST(Regions, AskingsOutsideTheirRangesAreRefused) {
    const Crop none{0, 0, 0, 0};
    for (const Crop& c : {aspectWindow(5, 5, 0, 0), aspectWindow(5, 5, 1, 0), aspectWindow(0, 0, 1, 1),
                          aspectWindow(7, 0, 2, 1), aspectWindow(-3, 4, 1, 1)})
        expectCrop(c, none.x, none.y, none.width, none.height);
    expectCrop(aspectWindow(7, 3, 1, 1), 0, 0, 3, 3);
    Map m(6, 5, 100);
    const Threshold refused[] = {{static_cast<Threshold::Kind>(7), 0},
                                 {static_cast<Threshold::Kind>(-1), 0},
                                 {Threshold::Fixed, 255.5},
                                 {Threshold::Fixed, -1},
                                 {Threshold::TopPercent, -0.5},
                                 {Threshold::Adaptive, std::nan("")}};
    for (const Threshold& t : refused) {
        std::vector<std::uint8_t> mask(m.values.size(), 0xAB);
        double level = -7;
        EXPECT_EQ(saliencyMask(m.view(), t, mask.data(), mask.size(), &level), Status::UnsupportedThreshold)
            << t.kind << " " << t.value;
        EXPECT_EQ(std::count(mask.begin(), mask.end(), 0), 30) << t.kind << " " << t.value;
        EXPECT_EQ(level, -7);
    }
}

// A normalised map's top may lie one rounding past 255: it counts as 255, so level 255 (the
// highest there is) marks nothing, and the top is tied with the pixels at 255.
TEST(Regions, ATopOneRoundingPast255CountsAs255) {
    const double top = 255.00000000000003;
    ASSERT_GT(top, 255.0);
    Map m(5, 4, 10);
    m.at(1, 1) = top;
    m.at(3, 2) = 255;
    m.at(4, 3) = 254.5;
    const std::vector<std::uint8_t> at255 = maskOf(m, {Threshold::Fixed, 255});
    EXPECT_EQ(std::count(at255.begin(), at255.end(), 255), 0);
    const std::vector<std::uint8_t> high = maskOf(m, {Threshold::Fixed, 254.5});
    EXPECT_EQ(std::count(high.begin(), high.end(), 255), 2);
    double level = 0;
    const std::vector<std::uint8_t> top5 = maskOf(m, {Threshold::TopPercent, 5}, &level);  // one pixel asked, two tied
    EXPECT_EQ(level, 255.0);
    EXPECT_EQ(top5[1 * 5 + 1], 255);
    EXPECT_EQ(top5[2 * 5 + 3], 255);
    EXPECT_EQ(std::count(top5.begin(), top5.end(), 255), 2);
    Map bright(3, 3, top);  // twice the mean is capped at 255: nothing is above it
    const std::vector<std::uint8_t> none = maskOf(bright, {}, &level);
    EXPECT_EQ(level, 255.0);
    EXPECT_EQ(std::count(none.begin(), none.end(), 255), 0);
    // Otsu's levels are the gray levels: the top is gray 255, not past it.
    const std::vector<std::uint8_t> otsu = maskOf(m, {Threshold::Otsu, 0}, &level);
    EXPECT_EQ(std::count(otsu.begin(), otsu.end(), 255), 3);
}

// Twice the mean of the values, not of their gray levels: 0.7 is gray 1, and the two means
// put the level on either side of the 2.0s.
TEST(Regions, AdaptiveLevelIsTwiceTheMeanOfTheValues) {
    Map m(10, 10, 0.7);
    m.fill(0, 0, 10, 1, 2.0);
    double level = 0;
    const std::vector<std::uint8_t> mask = maskOf(m, {}, &level);
    EXPECT_NEAR(level, 2 * ((90 * 0.7 + 10 * 2.0) / 100), 1e-12);  // 1.66; of gray levels it would be 2.2
    EXPECT_EQ(std::count(mask.begin(), mask.end(), 255), 10);
}

// A 131 x 97 picture from a 40 x 30 map: scales of 3.275 across and 3.2333 down, so that a
// truncation, a swap of the sides or of the scales moves the window.
TEST(Regions, CropOfAPictureAtScalesThatAreNotWhole) {
    Map m(40, 30);
    m.fill(20, 10, 5, 3, 255);  // centre (22.5, 11.5)
    Crop crop;
    // 50 x 20 is 15 x 6 on the map (15.27, 6.19 rounded): x = 15, y = 8 or 9 tied, the top one;
    // its centre (22.5, 11) is (73.6875, 35.567) in the picture, less half the window, rounded.
    ASSERT_EQ(bestCropOfPicture(m.view(), 131, 97, 50, 20, crop), Status::Ok);
    expectCrop(crop, 49, 26, 50, 20);
    // 51 wide is 15.57, so 16 on the map: x = 14 or 15 tied, the left one, centre 22.
    ASSERT_EQ(bestCropOfPicture(m.view(), 131, 97, 51, 20, crop), Status::Ok);
    expectCrop(crop, 47, 26, 51, 20);
    // 2:1 is 40 x 20 on the map, centre (20, 11); 131 x 65 in the picture, at y = 35.567 - 32.5.
    ASSERT_EQ(bestCropForAspectOfPicture(m.view(), 131, 97, 2, 1, crop), Status::Ok);
    expectCrop(crop, 0, 3, 131, 65);
    ASSERT_EQ(bestCropForAspectOfPicture(m.view(), 131, 97, 1, 2, crop), Status::Ok);
    expectCrop(crop, 50, 0, 48, 97);  // 15 x 30 on the map at x = 15: 22.5 x 3.275 - 24 = 49.69
}

int gray(double v) { return v > 0 ? (v >= 255 ? 255 : std::min(255, static_cast<int>(v + 0.5))) : 0; }

// Every window summed pixel by pixel; of those within kCropTiePercent of the most, the
// nearest the focal point, met first in row-major order.
Crop bruteCrop(const Map& m, std::int32_t cw, std::int32_t ch, Point focus) {
    std::vector<std::pair<Crop, std::int64_t>> windows;
    std::int64_t most = 0;
    for (std::int32_t y = 0; y + ch <= m.height; ++y)
        for (std::int32_t x = 0; x + cw <= m.width; ++x) {
            std::int64_t sum = 0;
            for (std::int32_t j = y; j < y + ch; ++j)
                for (std::int32_t i = x; i < x + cw; ++i)
                    sum += gray(m.values[static_cast<std::size_t>(j * m.width + i)]);
            windows.push_back({{x, y, cw, ch}, sum});
            most = std::max(most, sum);
        }
    Crop best;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const auto& [window, sum] : windows) {
        if (sum * 100 < most * (100 - kCropTiePercent)) continue;
        const double dx = window.x + cw / 2.0 - focus.x, dy = window.y + ch / 2.0 - focus.y;
        if (dx * dx + dy * dy < bestDistance) {
            bestDistance = dx * dx + dy * dy;
            best = window;
        }
    }
    return best;
}

// Regions by a breadth-first flood fill, their sums then taken in row-major order.
std::vector<Region> bruteRegions(const std::vector<std::uint8_t>& mask, const Map& m) {
    const std::int32_t w = m.width, h = m.height;
    std::vector<int> id(mask.size(), -1);
    std::vector<Region> found;
    for (std::int32_t start = 0; start < w * h; ++start) {
        if (mask[static_cast<std::size_t>(start)] == 0 || id[static_cast<std::size_t>(start)] >= 0) continue;
        const int label = static_cast<int>(found.size());
        found.push_back({});
        std::deque<std::int32_t> queue{start};
        id[static_cast<std::size_t>(start)] = label;
        while (!queue.empty()) {
            const std::int32_t p = queue.front();
            queue.pop_front();
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const std::int32_t x = p % w + dx, y = p / w + dy;
                    if (x < 0 || y < 0 || x >= w || y >= h) continue;
                    const std::size_t q = static_cast<std::size_t>(y * w + x);
                    if (mask[q] != 0 && id[q] < 0) {
                        id[q] = label;
                        queue.push_back(y * w + x);
                    }
                }
        }
    }
    std::vector<std::int32_t> x0(found.size(), w), y0(found.size(), h), x1(found.size(), -1), y1(found.size(), -1);
    std::vector<double> sx(found.size()), sy(found.size());
    for (std::int32_t p = 0; p < w * h; ++p) {
        const int label = id[static_cast<std::size_t>(p)];
        if (label < 0) continue;
        Region& r = found[static_cast<std::size_t>(label)];
        const std::int32_t x = p % w, y = p / w;
        x0[static_cast<std::size_t>(label)] = std::min(x0[static_cast<std::size_t>(label)], x);
        y0[static_cast<std::size_t>(label)] = std::min(y0[static_cast<std::size_t>(label)], y);
        x1[static_cast<std::size_t>(label)] = std::max(x1[static_cast<std::size_t>(label)], x);
        y1[static_cast<std::size_t>(label)] = std::max(y1[static_cast<std::size_t>(label)], y);
        ++r.pixels;
        r.saliencySum += std::max(0.0, m.values[static_cast<std::size_t>(p)]);
        sx[static_cast<std::size_t>(label)] += x + 0.5;
        sy[static_cast<std::size_t>(label)] += y + 0.5;
    }
    const auto smallest = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(kSmallestRegionShare * w * h)));
    for (std::size_t i = 0; i < found.size(); ++i) {
        found[i].x = x0[i];
        found[i].y = y0[i];
        found[i].width = x1[i] - x0[i] + 1;
        found[i].height = y1[i] - y0[i] + 1;
        found[i].centroid = {sx[i] / static_cast<double>(found[i].pixels),
                             sy[i] / static_cast<double>(found[i].pixels)};
    }
    found.erase(std::remove_if(found.begin(), found.end(), [&](const Region& r) { return r.pixels < smallest; }),
                found.end());
    return found;
}

TEST(Regions, CropsAndRegionsEqualBruteForceOnRandomMaps) {
    std::mt19937 random(11);
    for (int round = 0; round < 60; ++round) {
        const std::int32_t w = 1 + static_cast<std::int32_t>(random() % 37),
                           h = 1 + static_cast<std::int32_t>(random() % 29);
        Map m(w, h);
        // Few levels, so that ties happen; a quarter of zeros; every fifth map all zeros, where
        // windows as far from the centre on either side tie.
        for (double& v : m.values) v = round % 5 == 0 || random() % 4 == 0 ? 0 : static_cast<double>(random() % 6) * 51;
        SCOPED_TRACE(::testing::Message() << w << " x " << h << ", round " << round);
        Point focus;
        ASSERT_EQ(focalPoint(m.view(), focus), Status::Ok);
        for (int k = 0; k < 3; ++k) {
            const std::int32_t cw = 1 + static_cast<std::int32_t>(random() % static_cast<unsigned>(w)),
                               ch = 1 + static_cast<std::int32_t>(random() % static_cast<unsigned>(h));
            Crop crop;
            ASSERT_EQ(bestCrop(m.view(), cw, ch, crop), Status::Ok);
            const Crop brute = bruteCrop(m, cw, ch, focus);
            expectCrop(crop, brute.x, brute.y, brute.width, brute.height);
        }
        const std::vector<std::uint8_t> mask = maskOf(m, {Threshold::Fixed, 100});
        std::vector<Region> regions;
        ASSERT_EQ(salientRegions(mask.data(), mask.size(), m.view(), std::numeric_limits<std::size_t>::max(), regions),
                  Status::Ok);
        std::vector<Region> brute = bruteRegions(mask, m);
        ASSERT_EQ(regions.size(), brute.size());
        // Every region the flood fill found, once, with the same box, count and sums.
        for (const Region& b : brute) {
            const auto same = std::count_if(regions.begin(), regions.end(), [&](const Region& r) {
                return r.x == b.x && r.y == b.y && r.width == b.width && r.height == b.height && r.pixels == b.pixels &&
                       r.saliencySum == b.saliencySum && r.centroid.x == b.centroid.x && r.centroid.y == b.centroid.y;
            });
            EXPECT_EQ(same, 1);
        }
        for (std::size_t i = 1; i < regions.size(); ++i) EXPECT_GE(regions[i - 1].saliencySum, regions[i].saliencySum);
    }
}

}  // namespace
}  // namespace orlivane
