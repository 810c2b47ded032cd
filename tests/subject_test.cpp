// The subject decisions: fixtures whose answers are known by construction, each built so
// that the plain decisions of regions.h (or a fault in a cue) would answer otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "orlivane/subject.h"

namespace orlivane {
namespace {

struct Plane {
    std::int32_t width, height;
    std::vector<double> values;
    Plane(std::int32_t w, std::int32_t h, double v = 0)
        : width(w), height(h), values(static_cast<std::size_t>(w * h), v) {}
    double& at(std::int32_t x, std::int32_t y) { return values[static_cast<std::size_t>(y * width + x)]; }
    void fill(std::int32_t x0, std::int32_t y0, std::int32_t w, std::int32_t h, double v) {
        for (std::int32_t y = y0; y < y0 + h; ++y)
            for (std::int32_t x = x0; x < x0 + w; ++x) at(x, y) = v;
    }
    MapView view() const { return {values.data(), width, height, static_cast<std::size_t>(width)}; }
};

std::vector<std::uint8_t> subjectMaskOf(const Plane& map, const Plane& detail) {
    std::vector<std::uint8_t> mask(map.values.size());
    EXPECT_EQ(subjectMask(map.view(), detail.view(), mask.data(), mask.size()), Status::Ok);
    return mask;
}

TEST(PictureDetail, SharpTextureCountsAndFlatOrSmoothGroundsDoNot) {
    // 96 x 40: a one-pixel checkerboard on the left third, a flat gray in the middle, a
    // gentle ramp (large-scale change, no fine detail) on the right.
    const std::int32_t w = 96, h = 40;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w * h));
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) {
            std::uint32_t g = 128;
            if (x < 32) g = (x + y) % 2 ? 230 : 20;
            if (x >= 64) g = static_cast<std::uint32_t>(60 + (x - 64) * 4);
            pixels[static_cast<std::size_t>(y * w + x)] = g * 0x010101u;
        }
    std::vector<double> detail;
    ASSERT_EQ(pictureDetail({pixels.data(), w, h, static_cast<std::size_t>(w)}, detail), Status::Ok);
    ASSERT_EQ(detail.size(), static_cast<std::size_t>(w * h));
    const auto at = [&](std::int32_t x, std::int32_t y) { return detail[static_cast<std::size_t>(y * w + x)]; };
    // |230 - (5 x 230 + 4 x 20) / 9|, and the same from a dark square.
    EXPECT_NEAR(at(10, 20), 840.0 / 9, 1e-9);
    EXPECT_NEAR(at(48, 5), 0.0, 1e-12);
    EXPECT_NEAR(at(80, 30), 0.0, 1e-9);  // a ramp's 3 x 3 mean is its centre: nothing fine there
}

TEST(PictureDetail, SizesAreRefusedAsElsewhere) {
    std::vector<std::uint32_t> pixels(12);
    std::vector<double> detail{1.0};
    EXPECT_EQ(pictureDetail({pixels.data(), 4, 3, 3}, detail), Status::SizeMismatch);  // stride below width
    EXPECT_EQ(pictureDetail({nullptr, 4, 3, 4}, detail), Status::SizeMismatch);
    EXPECT_EQ(pictureDetail({pixels.data(), -1, 3, 4}, detail), Status::UnsupportedSize);
    EXPECT_TRUE(detail.empty());
    EXPECT_EQ(pictureDetail({nullptr, 0, 0, 0}, detail), Status::Ok);
}

TEST(SubjectCrop, TheSharpSubjectWinsOverALargerBlurredArea) {
    // A large salient area out of focus on the left, a smaller sharp one on the right: the
    // map alone crops the blur.
    Plane map(120, 50), detail(120, 50);
    map.fill(0, 5, 45, 40, 200);
    map.fill(90, 15, 20, 20, 255);
    detail.fill(90, 15, 20, 20, 1.0);
    Crop crop;
    ASSERT_EQ(subjectCrop(map.view(), detail.view(), 50, 50, crop), Status::Ok);
    EXPECT_LE(crop.x, 90);
    EXPECT_GE(crop.x + crop.width, 110);
    Crop plain;
    ASSERT_EQ(bestCrop(map.view(), 50, 50, plain), Status::Ok);
    EXPECT_LT(plain.x + plain.width, 90);  // the fixture shows the fault it is about
}

TEST(SubjectCrop, AWindowThatCutsThroughWhatStandsOutLosesToOneThatHoldsItWhole) {
    // Two bars the full height, 25 and 30 columns wide, a gap of 10 between; a window of 40
    // holds the most by taking the second whole and the first's edge, or a third of the
    // second, cutting through. The windows x = 26..35 hold the second alone, edges in the
    // clear; the weights' centroid is left of them all, so the first, x = 26.
    Plane map(100, 30), detail(100, 30, 1.0);
    map.fill(0, 0, 25, 30, 100);
    map.fill(35, 0, 30, 30, 90);
    Crop crop;
    ASSERT_EQ(subjectCrop(map.view(), detail.view(), 40, 30, crop), Status::Ok);
    EXPECT_EQ(crop.x, 26);
    EXPECT_EQ(crop.y, 0);
    Crop plain;
    ASSERT_EQ(bestCrop(map.view(), 40, 30, plain), Status::Ok);
    EXPECT_LT(plain.x, 25);  // through a bar

    // The same decision for a 250 x 100 picture, 2.5 times the map across and 3.33 down, of
    // aspect 4:3: the map's window (40 x 30) centred at 46 becomes 133 x 100 centred at 115.
    ASSERT_EQ(subjectCropForAspectOfPicture(map.view(), detail.view(), 250, 100, 4, 3, crop), Status::Ok);
    EXPECT_EQ(crop.x, 49);  // lround(115 - 66.5), half away from zero
    EXPECT_EQ(crop.y, 0);
    EXPECT_EQ(crop.width, 133);
    EXPECT_EQ(crop.height, 100);
    // By size: 100 x 100 on the picture is 40 x 30 on the map, centred at 115 again.
    ASSERT_EQ(subjectCropOfPicture(map.view(), detail.view(), 250, 100, 100, 100, crop), Status::Ok);
    EXPECT_EQ(crop.x, 65);
    EXPECT_EQ(crop.width, 100);
    EXPECT_EQ(crop.height, 100);
}

TEST(SubjectDecisions, ALargeMapIsDecidedInBlocksAndAnsweredInItsOwnPixels) {
    // 1100 x 300: in blocks of 3 (the last column's of 2). A sharp subject right of a larger
    // blurred area; the answers in the map's pixels.
    Plane map(1100, 300), detail(1100, 300);
    map.fill(0, 20, 500, 260, 220);
    map.fill(900, 100, 60, 60, 255);
    detail.fill(900, 100, 60, 60, 30.0);
    Crop crop;
    ASSERT_EQ(subjectCrop(map.view(), detail.view(), 300, 300, crop), Status::Ok);
    EXPECT_EQ(crop.width, 300);
    EXPECT_EQ(crop.height, 300);
    EXPECT_LE(crop.x, 900);
    EXPECT_GE(crop.x + crop.width, 960);
    std::vector<Region> regions;
    std::vector<std::uint8_t> mask(map.values.size());
    ASSERT_EQ(subjectRegions(map.view(), detail.view(), 5, regions, mask.data(), mask.size()), Status::Ok);
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_LE(regions[0].x, 900);
    EXPECT_GE(regions[0].x, 880);
    EXPECT_GE(regions[0].x + regions[0].width, 960);
    EXPECT_LE(regions[0].x + regions[0].width, 980);
    EXPECT_DOUBLE_EQ(regions[0].saliencySum, 60 * 60 * 255.0);
    EXPECT_EQ(mask[static_cast<std::size_t>(130 * 1100 + 930)], 255);
    EXPECT_EQ(mask[static_cast<std::size_t>(150 * 1100 + 200)], 0);
    EXPECT_EQ(mask[static_cast<std::size_t>(299 * 1100 + 1099)], 0);
}

TEST(SubjectDecisions, AnObjectInTheCutLastBlocksEndsAtTheMapsEdge) {
    // 1100 x 301 in blocks of 3: the last column's are 2 wide, the last row's 1 high. A sharp
    // object alone in the corner, over those blocks: its region ends where the map does, its
    // sums those of its own pixels, no more.
    Plane map(1100, 301), detail(1100, 301);
    map.fill(1000, 250, 100, 51, 180);
    detail.fill(1000, 250, 100, 51, 20.0);
    map.at(1099, 300) = 250;
    std::vector<Region> regions;
    std::vector<std::uint8_t> mask(map.values.size());
    ASSERT_EQ(subjectRegions(map.view(), detail.view(), 5, regions, mask.data(), mask.size()), Status::Ok);
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].x + regions[0].width, 1100);
    EXPECT_EQ(regions[0].y + regions[0].height, 301);
    EXPECT_LE(regions[0].x, 1000);
    EXPECT_GE(regions[0].x, 1000 - 6);
    EXPECT_LE(regions[0].y, 250);
    EXPECT_GE(regions[0].y, 250 - 6);
    EXPECT_DOUBLE_EQ(regions[0].saliencySum, 100 * 51 * 180.0 + 70);
    EXPECT_EQ(regions[0].pixels, std::count(mask.begin(), mask.end(), 255));
    double sx = 0, sy = 0;
    for (std::int32_t y = 0; y < 301; ++y)
        for (std::int32_t x = 0; x < 1100; ++x)
            if (mask[static_cast<std::size_t>(y * 1100 + x)]) {
                sx += x + 0.5;
                sy += y + 0.5;
            }
    EXPECT_DOUBLE_EQ(regions[0].centroid.x, sx / static_cast<double>(regions[0].pixels));
    EXPECT_DOUBLE_EQ(regions[0].centroid.y, sy / static_cast<double>(regions[0].pixels));
    EXPECT_EQ(mask[static_cast<std::size_t>(300 * 1100 + 1099)], 255);
    EXPECT_EQ(mask[static_cast<std::size_t>(240 * 1100 + 1099)], 0);
}

TEST(SubjectDecisions, RowsAreReadThroughTheStrideAlone) {
    // The same map and detail with 7 values of padding a row, the padding salient and sharp:
    // every answer as from the packed planes.
    Plane map(130, 70), detail(130, 70);
    map.fill(80, 20, 30, 30, 250);
    detail.fill(80, 20, 30, 30, 40.0);
    map.fill(5, 5, 40, 50, 200);
    const std::size_t stride = 137;
    std::vector<double> paddedMap(stride * 70, 1e6), paddedDetail(stride * 70, 1e6);
    for (std::size_t y = 0; y < 70; ++y)
        for (std::size_t x = 0; x < 130; ++x) {
            paddedMap[y * stride + x] = map.values[y * 130 + x];
            paddedDetail[y * stride + x] = detail.values[y * 130 + x];
        }
    const MapView m{paddedMap.data(), 130, 70, stride}, d{paddedDetail.data(), 130, 70, stride};
    Crop packed, padded;
    ASSERT_EQ(subjectCrop(map.view(), detail.view(), 60, 70, packed), Status::Ok);
    ASSERT_EQ(subjectCrop(m, d, 60, 70, padded), Status::Ok);
    EXPECT_EQ(padded.x, packed.x);
    EXPECT_GE(packed.x + packed.width, 110);
    std::vector<Region> a, b;
    std::vector<std::uint8_t> maskA(130 * 70), maskB(130 * 70);
    ASSERT_EQ(subjectRegions(map.view(), detail.view(), 5, a, maskA.data(), maskA.size()), Status::Ok);
    ASSERT_EQ(subjectRegions(m, d, 5, b, maskB.data(), maskB.size()), Status::Ok);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(b[0].x, a[0].x);
    EXPECT_DOUBLE_EQ(b[0].saliencySum, a[0].saliencySum);
    EXPECT_EQ(maskB, maskA);
}

TEST(SubjectCrop, NoWeightGivesTheCentreAndBadAsksAreRefused) {
    // Salient but nowhere in focus: nothing to go on.
    Plane map(90, 40, 120), detail(90, 40, 0.0);
    Crop crop;
    ASSERT_EQ(subjectCrop(map.view(), detail.view(), 30, 40, crop), Status::Ok);
    EXPECT_EQ(crop.x, 30);
    EXPECT_EQ(crop.y, 0);
    EXPECT_EQ(subjectCrop(map.view(), detail.view(), 0, 40, crop), Status::UnsupportedSize);
    Plane small(89, 40);
    EXPECT_EQ(subjectCrop(map.view(), small.view(), 30, 40, crop), Status::SizeMismatch);
    EXPECT_EQ(subjectCropForAspectOfPicture(map.view(), detail.view(), 0, 40, 1, 1, crop), Status::UnsupportedSize);
}

// The part of a's area b covers.
double overlap(const Crop& a, const Crop& b) {
    const double iw = std::max(0, std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x));
    const double ih = std::max(0, std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y));
    return iw * ih / (static_cast<double>(a.width) * a.height);
}

bool holds(const Crop& c, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
    return c.x <= x0 && c.y <= y0 && c.x + c.width >= x1 && c.y + c.height >= y1;
}

TEST(SubjectCrop, TheMiddleHoldsUnlessTheWeightAsideIsClearlyMore) {
    // 220 x 80, sharp throughout: a subject in the middle (100..120) and one near the left
    // edge (5..25), each 20 x 20, no window of 80 across holding both. A little more weight aside is not evidence enough to leave
    // the middle (the map's own crop leaves it); twice as much is.
    struct Case {
        double aside;
        bool middle;
    } cases[] = {{210, true}, {400, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.aside);
        Plane map(220, 80), detail(220, 80, 1.0);
        map.fill(100, 30, 20, 20, 200);
        map.fill(5, 30, 20, 20, c.aside);
        Crop crop;
        ASSERT_EQ(subjectCrop(map.view(), detail.view(), 80, 80, crop), Status::Ok);
        EXPECT_EQ(holds(crop, 100, 30, 120, 50), c.middle);
        EXPECT_EQ(holds(crop, 5, 30, 25, 50), !c.middle);
        Crop plain;
        ASSERT_EQ(bestCrop(map.view(), 80, 80, plain), Status::Ok);
        EXPECT_TRUE(holds(plain, 5, 30, 25, 50));  // the fixture shows the fault it is about
    }
}

TEST(SubjectCrops, RankedCropsAreDifferentWindowsBestFirst) {
    // 240 x 60 (a 600 x 150 picture, 2.5 times): three sharp subjects, the heaviest in the
    // middle, then a narrow one on the right (two windows half apart can both hold it), then
    // a lighter one on the left.
    Plane map(240, 60), detail(240, 60, 1.0);
    map.fill(110, 20, 20, 20, 200);
    map.fill(195, 20, 10, 20, 400);
    map.fill(20, 20, 20, 20, 150);
    std::vector<ScoredCrop> crops;
    ASSERT_EQ(subjectCrops(map.view(), detail.view(), 600, 150, {true, 1, 1}, 1.0, 3, crops), Status::Ok);
    ASSERT_EQ(crops.size(), 3u);
    Crop first;
    ASSERT_EQ(subjectCropForAspectOfPicture(map.view(), detail.view(), 600, 150, 1, 1, first), Status::Ok);
    EXPECT_EQ(crops[0].crop.x, first.x);
    EXPECT_EQ(crops[0].crop.y, first.y);
    const std::int32_t subjects[3][2] = {{275, 325}, {488, 512}, {50, 100}};  // on the picture, across
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(crops[i].crop.width, 150);
        EXPECT_EQ(crops[i].crop.height, 150);
        EXPECT_TRUE(holds(crops[i].crop, subjects[i][0], 50, subjects[i][1], 100));
        EXPECT_GT(crops[i].score, 0);
        EXPECT_LE(crops[i].score, 1);
        if (i > 0) {
            EXPECT_GT(crops[i - 1].score, crops[i].score);
        }
    }
    // Asked for more than fit: every pair apart, scores never rising; no later crop is the
    // right subject's window shifted by half (which overlaps it by half its area alone).
    ASSERT_EQ(subjectCrops(map.view(), detail.view(), 600, 150, {true, 1, 1}, 1.0, 100, crops), Status::Ok);
    EXPECT_GT(crops.size(), 3u);
    EXPECT_LT(crops.size(), 100u);
    for (std::size_t i = 0; i < crops.size(); ++i)
        for (std::size_t j = 0; j < i; ++j) {
            EXPECT_LE(overlap(crops[i].crop, crops[j].crop), kMaxCropOverlap) << i << " " << j;
            EXPECT_GE(crops[j].score, crops[i].score);
        }
}

TEST(SubjectCrops, LaterCropsStayApartWhateverThePictureAndWindowSizes) {
    // Many crops, windows small and large, and maps not of their picture's shape (a window's
    // side on the picture far from its side on the map times the scale): no pair of crops
    // overlaps by more than the share allowed, scores never rise.
    Plane map(124, 128), detail(124, 128, 1.0);
    for (std::int32_t y = 0; y < 128; ++y)
        for (std::int32_t x = 0; x < 124; ++x) map.at(x, y) = (x * 7 + y * 13) % 23 < 4 ? 200 : (x + y) % 5;
    struct Case {
        std::int32_t pictureWidth, pictureHeight;
        WindowSpec window;
        double minScale;
    } cases[] = {{498, 130, {true, 17, 3}, 1.0},
                 {130, 498, {true, 2, 5}, 1.0},
                 {300, 211, {false, 9, 7}, 0.5},
                 {620, 640, {false, 100, 90}, 0.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pictureWidth);
        std::vector<ScoredCrop> crops;
        ASSERT_EQ(
            subjectCrops(map.view(), detail.view(), c.pictureWidth, c.pictureHeight, c.window, c.minScale, 500, crops),
            Status::Ok);
        ASSERT_FALSE(crops.empty());
        for (std::size_t i = 0; i < crops.size(); ++i)
            for (std::size_t j = 0; j < i; ++j) {
                ASSERT_LE(overlap(crops[i].crop, crops[j].crop), kMaxCropOverlap) << i << " " << j;
                ASSERT_GE(crops[j].score, crops[i].score);
            }
    }
}

TEST(SubjectCrops, AWindowShrinksTowardMinScaleOnlyWhereTheSubjectFitsIt) {
    // A 500 x 300 picture's 200 x 120 map (2.5 each way), asked for 160 x 96: a small sharp
    // subject takes the smallest window allowed, 0.55 of the size asked (rounded); sharp
    // weight spread evenly over the picture keeps the window within two steps of the size.
    struct Case {
        bool small;
        double minScale;
        std::int32_t width, height;  // -1: at least 0.9 of the size asked
    } cases[] = {{true, 0.55, 88, 53}, {true, 1.0, 160, 96}, {false, 0.55, -1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minScale);
        Plane map(200, 120, c.small ? 0 : 100), detail(200, 120, 1.0);
        if (c.small) map.fill(120, 50, 12, 12, 255);
        std::vector<ScoredCrop> crops;
        ASSERT_EQ(subjectCrops(map.view(), detail.view(), 500, 300, {false, 160, 96}, c.minScale, 1, crops),
                  Status::Ok);
        ASSERT_EQ(crops.size(), 1u);
        const Crop& crop = crops[0].crop;
        if (c.width > 0) {
            EXPECT_EQ(crop.width, c.width);
            EXPECT_EQ(crop.height, c.height);
        } else {
            EXPECT_GE(crop.width, 144);
            EXPECT_LT(crop.width, 160);
            EXPECT_NEAR(crop.width / static_cast<double>(crop.height), 160 / 96.0, 0.02);
        }
        if (c.small) {
            EXPECT_TRUE(holds(crop, 300, 125, 330, 155));
        }
        EXPECT_LE(crop.x + crop.width, 500);
        EXPECT_LE(crop.y + crop.height, 300);
    }
}

TEST(SubjectCrops, BadAsksAreRefusedAndLeaveNoCrops) {
    Plane map(90, 40, 120), detail(90, 40, 1.0), other(90, 41);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const Plane* detail;
        std::int32_t pictureWidth;
        WindowSpec window;
        double minScale;
        std::size_t count;
        Status status;
    } cases[] = {
        {&detail, 90, {true, 1, 1}, 0.0, 1, Status::UnsupportedSize},
        {&detail, 90, {true, 1, 1}, -0.5, 1, Status::UnsupportedSize},
        {&detail, 90, {true, 1, 1}, 1.01, 1, Status::UnsupportedSize},
        {&detail, 90, {true, 1, 1}, nan, 1, Status::UnsupportedSize},
        {&detail, 90, {true, 1, 1}, 0.5, 0, Status::UnsupportedSize},
        {&detail, 0, {true, 1, 1}, 0.5, 1, Status::UnsupportedSize},
        {&detail, 90, {false, 0, 10}, 0.5, 1, Status::UnsupportedSize},
        {&other, 90, {true, 1, 1}, 0.5, 1, Status::SizeMismatch},
    };
    for (const Case& c : cases) {
        std::vector<ScoredCrop> crops(2);
        EXPECT_EQ(subjectCrops(map.view(), c.detail->view(), c.pictureWidth, 40, c.window, c.minScale, c.count, crops),
                  c.status);
        EXPECT_TRUE(crops.empty());
    }
}

TEST(SubjectFocus, OnTheSubjectAsideOnlyOnClearEvidenceElseTheMiddle) {
    // 300 x 120, sharp throughout: a subject aside (240..270) and a lighter one in the middle
    // (135..165), each 30 x 30. The point keeps to the middle while the middle's subject holds
    // a fair share of the weight aside; it goes to the subject aside when the middle holds
    // little. Nothing in focus: the picture's centre.
    struct Case {
        double middle, focus;
        double x0, x1;  // where the point must fall across
    } cases[] = {{60, 1.0, 149.5, 150.5}, {10, 1.0, 240, 270}, {0, 1.0, 240, 270}, {60, 0.0, 149.5, 150.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.middle);
        Plane map(300, 120), detail(300, 120, c.focus);
        map.fill(240, 45, 30, 30, 255);
        map.fill(135, 45, 30, 30, c.middle);
        Point point;
        ASSERT_EQ(subjectFocus(map.view(), detail.view(), point), Status::Ok);
        EXPECT_GE(point.x, c.x0);
        EXPECT_LE(point.x, c.x1);
        EXPECT_GE(point.y, 45);
        EXPECT_LE(point.y, 75);
    }
    Plane map(300, 120, 1.0), other(300, 121);
    Point point;
    EXPECT_EQ(subjectFocus(map.view(), other.view(), point), Status::SizeMismatch);
    const Plane empty(0, 0);
    EXPECT_EQ(subjectFocus(empty.view(), empty.view(), point), Status::UnsupportedSize);
}

TEST(SubjectMask, TheObjectWholeNotItsSpecklesNorItsHole) {
    // 150 x 100: a sharp ring (its middle a hole the closing cannot bridge, filled), single
    // salient pixels scattered over the ground and a one-pixel line of half the ring's value:
    // specks and a background edge, not subjects, all above the plain adaptive level. (Specks
    // closer than the closing bridges would be a textured area, which may pass.)
    Plane map(150, 100), detail(150, 100, 1.0);
    map.fill(90, 30, 40, 40, 255);
    map.fill(100, 40, 20, 20, 0);
    for (std::int32_t y = 3; y < 100; y += 13)
        for (std::int32_t x = 4; x < 80; x += 14) map.at(x, y) = 255;
    map.fill(0, 85, 150, 1, 120);
    const std::vector<std::uint8_t> mask = subjectMaskOf(map, detail);
    const auto in = [&](std::int32_t x, std::int32_t y) { return mask[static_cast<std::size_t>(y * 150 + x)] != 0; };
    EXPECT_TRUE(in(110, 50));  // the hole
    EXPECT_TRUE(in(92, 32));
    EXPECT_TRUE(in(127, 67));
    std::int64_t outside = 0;
    for (std::int32_t y = 0; y < 100; ++y)
        for (std::int32_t x = 0; x < 150; ++x) outside += in(x, y) && !(x >= 84 && x < 136 && y >= 24 && y < 76);
    EXPECT_EQ(outside, 0);
}

// Where the map's parts of a region are: the box holds the part, and not much more.
void expectBoxAround(const Region& r, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
    EXPECT_LE(r.x, x);
    EXPECT_GE(r.x, x - 2);
    EXPECT_LE(r.y, y);
    EXPECT_GE(r.y, y - 2);
    EXPECT_GE(r.x + r.width, x + w);
    EXPECT_LE(r.x + r.width, x + w + 2);
    EXPECT_GE(r.y + r.height, y + h);
    EXPECT_LE(r.y + r.height, y + h + 2);
}

TEST(SubjectRegions, FragmentsOfOneObjectAreOneRegionAndAPartFarOffAnother) {
    // 240 x 100: two sharp halves of one object 24 apart, more than a closing bridges and
    // less than 0.3 of the shorter side; a third part 40 beyond, out on its own.
    Plane map(240, 100), detail(240, 100);
    for (const std::int32_t x : {70, 114, 170}) {
        map.fill(x, 35, 20, 30, 255);
        detail.fill(x, 35, 20, 30, 1.0);
    }
    std::vector<Region> regions;
    ASSERT_EQ(subjectRegions(map.view(), detail.view(), 5, regions), Status::Ok);
    ASSERT_EQ(regions.size(), 2u);
    expectBoxAround(regions[0], 70, 35, 64, 30);
    EXPECT_DOUBLE_EQ(regions[0].saliencySum, 2 * 20 * 30 * 255.0);  // the map's own values, both halves
    expectBoxAround(regions[1], 170, 35, 20, 30);
    EXPECT_DOUBLE_EQ(regions[1].saliencySum, 20 * 30 * 255.0);
    // The mask holds the parts, not the gap between the halves.
    std::vector<std::uint8_t> mask = subjectMaskOf(map, detail);
    EXPECT_EQ(mask[static_cast<std::size_t>(50 * 240 + 80)], 255);
    EXPECT_EQ(mask[static_cast<std::size_t>(50 * 240 + 102)], 0);
    EXPECT_EQ(mask[static_cast<std::size_t>(50 * 240 + 180)], 255);
}

TEST(SubjectRegions, RankedByWhatTheyHoldOfTheMapTimesTheDetail) {
    // 300 x 100, three parts far apart, the two large ones as far from the centre: P half in
    // focus holds the most of the map times the detail; Q, small, bright and sharp, next;
    // R the most saliency and the most pixels of all but nearly out of focus, last. By the
    // map's sums alone R would come before Q, by mean saliency Q or R first.
    Plane map(300, 100), detail(300, 100);
    map.fill(60, 30, 40, 40, 200);
    detail.fill(57, 27, 46, 46, 0.5);  // sharp a little beyond its edges, as edges are
    map.fill(140, 40, 20, 20, 255);
    detail.fill(140, 40, 20, 20, 1.0);
    map.fill(200, 30, 40, 40, 255);
    detail.fill(200, 30, 40, 40, 0.1);
    std::vector<Region> regions;
    ASSERT_EQ(subjectRegions(map.view(), detail.view(), 5, regions), Status::Ok);
    ASSERT_EQ(regions.size(), 3u);
    expectBoxAround(regions[0], 60, 30, 40, 40);
    EXPECT_DOUBLE_EQ(regions[0].saliencySum, 40 * 40 * 200.0);
    EXPECT_DOUBLE_EQ(regions[0].meanSaliency, regions[0].saliencySum / static_cast<double>(regions[0].pixels));
    expectBoxAround(regions[1], 140, 40, 20, 20);
    EXPECT_DOUBLE_EQ(regions[1].centroid.x, 150.0);
    EXPECT_DOUBLE_EQ(regions[1].centroid.y, 50.0);
    EXPECT_GE(regions[2].x, 200 - 2);  // what of R the centre prior leaves
    EXPECT_LE(regions[2].x + regions[2].width, 240 + 2);
    // A limit keeps the first; the mask beside them is subjectMask's, every part in it.
    std::vector<std::uint8_t> mask(map.values.size() - 1);
    EXPECT_EQ(subjectRegions(map.view(), detail.view(), 1, regions, mask.data(), mask.size()), Status::SizeMismatch);
    mask.push_back(0);
    ASSERT_EQ(subjectRegions(map.view(), detail.view(), 1, regions, mask.data(), mask.size()), Status::Ok);
    ASSERT_EQ(regions.size(), 1u);
    expectBoxAround(regions[0], 60, 30, 40, 40);
    EXPECT_EQ(mask, subjectMaskOf(map, detail));
    EXPECT_EQ(mask[static_cast<std::size_t>(50 * 300 + 150)], 255);
}

TEST(SubjectRegions, APartByTheFrameGivesWayToTheSameOneInTheMiddle) {
    // 240 x 100: two equal sharp squares, one in a corner (first in row-major order, so it
    // would win a tie), one in the middle. People frame what they photograph: the corner's
    // weight falls under the level.
    Plane map(240, 100), detail(240, 100);
    map.fill(0, 0, 20, 20, 255);
    detail.fill(0, 0, 20, 20, 1.0);
    map.fill(110, 40, 20, 20, 255);
    detail.fill(110, 40, 20, 20, 1.0);
    std::vector<Region> regions;
    ASSERT_EQ(subjectRegions(map.view(), detail.view(), 5, regions), Status::Ok);
    ASSERT_EQ(regions.size(), 1u);
    expectBoxAround(regions[0], 110, 40, 20, 20);
    EXPECT_EQ(subjectMaskOf(map, detail)[static_cast<std::size_t>(10 * 240 + 10)], 0);
}

TEST(SubjectRegions, NothingInFocusGivesNothingAndBadAsksAreRefused) {
    // Salient, with NaN and negative values among them, but nowhere sharp.
    Plane map(90, 40, 200), detail(90, 40, 0.0);
    map.fill(10, 10, 5, 5, std::nan(""));
    map.fill(50, 10, 5, 5, -3);
    std::vector<Region> regions(2);
    ASSERT_EQ(subjectRegions(map.view(), detail.view(), 5, regions), Status::Ok);
    EXPECT_TRUE(regions.empty());
    EXPECT_EQ(subjectMaskOf(map, detail), std::vector<std::uint8_t>(90 * 40, 0));
    // Sharp but salient nowhere, NaN and negative values counting as nothing.
    Plane flat(90, 40, -1.0), sharp(90, 40, 5.0);
    flat.fill(0, 0, 45, 40, std::nan(""));
    ASSERT_EQ(subjectRegions(flat.view(), sharp.view(), 5, regions), Status::Ok);
    EXPECT_TRUE(regions.empty());
    std::vector<std::uint8_t> mask(90 * 40);
    EXPECT_EQ(subjectMask(map.view(), detail.view(), nullptr, mask.size()), Status::SizeMismatch);
    EXPECT_EQ(subjectMask(map.view(), detail.view(), mask.data(), mask.size() - 1), Status::SizeMismatch);
    Plane other(90, 41);
    EXPECT_EQ(subjectMask(map.view(), other.view(), mask.data(), mask.size()), Status::SizeMismatch);
    EXPECT_EQ(subjectRegions(map.view(), other.view(), 5, regions), Status::SizeMismatch);
    const MapView negative{map.values.data(), -90, 40, 90};
    EXPECT_EQ(subjectRegions(negative, negative, 5, regions), Status::UnsupportedSize);
    EXPECT_EQ(subjectMask(negative, negative, mask.data(), mask.size()), Status::UnsupportedSize);
    const MapView empty{nullptr, 0, 0, 0};
    EXPECT_EQ(subjectRegions(empty, empty, 5, regions), Status::Ok);
    EXPECT_TRUE(regions.empty());
    EXPECT_EQ(subjectMask(empty, empty, nullptr, 0), Status::Ok);
}

// Every decision's answer, to the bit, for the comparison of the two ways of asking.
struct Answers {
    Status focusStatus, regionsStatus, maskStatus, cropsStatus, aspectStatus;
    Point focus;
    std::vector<Region> regions;
    std::vector<std::uint8_t> regionsMask, mask;
    std::vector<ScoredCrop> crops, aspect;
};

void expectSame(const Answers& a, const Answers& b) {
    EXPECT_EQ(a.focusStatus, b.focusStatus);
    EXPECT_EQ(a.regionsStatus, b.regionsStatus);
    EXPECT_EQ(a.maskStatus, b.maskStatus);
    EXPECT_EQ(a.cropsStatus, b.cropsStatus);
    EXPECT_EQ(a.aspectStatus, b.aspectStatus);
    EXPECT_EQ(a.focus.x, b.focus.x);
    EXPECT_EQ(a.focus.y, b.focus.y);
    ASSERT_EQ(a.regions.size(), b.regions.size());
    for (std::size_t i = 0; i < a.regions.size(); ++i) {
        const Region &p = a.regions[i], &q = b.regions[i];
        EXPECT_EQ(std::vector<std::int64_t>({p.x, p.y, p.width, p.height, p.pixels}),
                  std::vector<std::int64_t>({q.x, q.y, q.width, q.height, q.pixels}));
        EXPECT_EQ(p.saliencySum, q.saliencySum);
        EXPECT_EQ(p.meanSaliency, q.meanSaliency);
        EXPECT_EQ(p.centroid.x, q.centroid.x);
        EXPECT_EQ(p.centroid.y, q.centroid.y);
    }
    EXPECT_EQ(a.regionsMask, b.regionsMask);
    EXPECT_EQ(a.mask, b.mask);
    for (const auto& pair : {std::make_pair(&a.crops, &b.crops), std::make_pair(&a.aspect, &b.aspect)}) {
        ASSERT_EQ(pair.first->size(), pair.second->size());
        for (std::size_t i = 0; i < pair.first->size(); ++i) {
            const ScoredCrop &p = (*pair.first)[i], &q = (*pair.second)[i];
            EXPECT_EQ(std::vector<std::int32_t>({p.crop.x, p.crop.y, p.crop.width, p.crop.height}),
                      std::vector<std::int32_t>({q.crop.x, q.crop.y, q.crop.width, q.crop.height}));
            EXPECT_EQ(p.score, q.score);
        }
    }
}

TEST(SubjectGrid, APreparedGridAnswersAsEachCallOnItsOwn) {
    // Large enough to be decided in blocks of 3 (the last cut), two sharp objects and a
    // blurred one; then the same grid prepared again on another map, which it must follow.
    Plane map(1100, 301), detail(1100, 301, 0.5);
    map.fill(100, 40, 220, 160, 150);
    detail.fill(100, 40, 220, 160, 18.0);
    map.fill(700, 150, 300, 140, 200);
    detail.fill(760, 180, 90, 60, 25.0);
    map.fill(400, 0, 200, 300, 90);
    Plane second(1100, 301), sharp(1100, 301, 2.0);
    second.fill(900, 200, 150, 90, 240);
    sharp.fill(880, 190, 180, 110, 30.0);
    const WindowSpec size{false, 500, 250}, aspect{true, 4, 5};
    const auto separately = [&](const Plane& m, const Plane& d) {
        Answers a;
        a.regionsMask.resize(m.values.size());
        a.mask.resize(m.values.size());
        a.focusStatus = subjectFocus(m.view(), d.view(), a.focus);
        a.regionsStatus = subjectRegions(m.view(), d.view(), 4, a.regions, a.regionsMask.data(), a.regionsMask.size());
        a.maskStatus = subjectMask(m.view(), d.view(), a.mask.data(), a.mask.size());
        a.cropsStatus = subjectCrops(m.view(), d.view(), 3000, 900, size, 0.8, 3, a.crops);
        a.aspectStatus = subjectCrops(m.view(), d.view(), 3000, 900, aspect, 1.0, 2, a.aspect);
        return a;
    };
    const auto prepared = [&](const SubjectGrid& g, std::size_t n) {
        Answers a;
        a.regionsMask.resize(n);
        a.mask.resize(n);
        a.focusStatus = subjectFocus(g, a.focus);
        a.regionsStatus = subjectRegions(g, 4, a.regions, a.regionsMask.data(), a.regionsMask.size());
        a.maskStatus = subjectMask(g, a.mask.data(), a.mask.size());
        a.cropsStatus = subjectCrops(g, 3000, 900, size, 0.8, 3, a.crops);
        a.aspectStatus = subjectCrops(g, 3000, 900, aspect, 1.0, 2, a.aspect);
        return a;
    };
    SubjectGrid grid;
    ASSERT_EQ(grid.prepare(map.view(), detail.view()), Status::Ok);
    const Answers first = separately(map, detail);
    ASSERT_EQ(first.regionsStatus, Status::Ok);
    ASSERT_GE(first.regions.size(), 2u);
    ASSERT_EQ(first.crops.size(), 3u);
    expectSame(prepared(grid, map.values.size()), first);
    ASSERT_EQ(grid.prepare(second.view(), sharp.view()), Status::Ok);
    const Answers other = separately(second, sharp);
    ASSERT_NE(other.focus.x, first.focus.x);
    expectSame(prepared(grid, second.values.size()), other);
}

TEST(SubjectGrid, SizesAreRefusedAsByTheCallsOnTheMap) {
    Plane map(90, 40, 120), detail(90, 40, 1.0), other(90, 41);
    const MapView negative{map.values.data(), -90, 40, 90}, empty{nullptr, 0, 0, 0};
    const MapView noValues{nullptr, 90, 40, 90};
    struct Case {
        const char* name;
        MapView map, detail;
    };
    const Case cases[] = {{"mismatch", map.view(), other.view()},
                          {"negative", negative, negative},
                          {"empty", empty, empty},
                          {"no values", noValues, detail.view()},
                          {"fine", map.view(), detail.view()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SubjectGrid grid;
        grid.prepare(map.view(), detail.view());  // the last preparation is the one that counts
        grid.prepare(c.map, c.detail);
        std::vector<std::uint8_t> mask(90 * 40);
        std::vector<Region> regions;
        std::vector<ScoredCrop> crops;
        Point p{};
        EXPECT_EQ(subjectFocus(grid, p), subjectFocus(c.map, c.detail, p));
        EXPECT_EQ(subjectMask(grid, mask.data(), mask.size()), subjectMask(c.map, c.detail, mask.data(), mask.size()));
        EXPECT_EQ(subjectMask(grid, nullptr, 0), subjectMask(c.map, c.detail, nullptr, 0));
        EXPECT_EQ(subjectRegions(grid, 5, regions), subjectRegions(c.map, c.detail, 5, regions));
        EXPECT_EQ(subjectCrops(grid, 90, 40, WindowSpec{true, 1, 1}, 1.0, 1, crops),
                  subjectCrops(c.map, c.detail, 90, 40, WindowSpec{true, 1, 1}, 1.0, 1, crops));
        EXPECT_EQ(subjectCrops(grid, 90, 40, WindowSpec{true, 1, 1}, 1.0, 0, crops),
                  subjectCrops(c.map, c.detail, 90, 40, WindowSpec{true, 1, 1}, 1.0, 0, crops));
    }
    // Unprepared, a grid is an empty map's.
    const SubjectGrid none;
    Point p{};
    std::vector<Region> regions;
    EXPECT_EQ(subjectFocus(none, p), Status::UnsupportedSize);
    EXPECT_EQ(subjectRegions(none, 5, regions), Status::Ok);
    EXPECT_EQ(subjectMask(none, nullptr, 0), Status::Ok);
}

TEST(SubjectGrid, TheDetailGatheredFromThePictureAnswersAsItsPlane) {
    // A picture of random texture with a sharp square and a smooth ramp, 1030 x 377 read
    // through a wider stride: blocks of 3, the last cut; its map a square apart.
    const std::int32_t width = 1030, height = 377;
    const std::size_t stride = 1041;
    std::vector<std::uint32_t> pixels(stride * height, 0xFFFFFFFFu);
    std::uint32_t seed = 99;
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const bool sharp = x > 600 && x < 900 && y > 100 && y < 300;
            const std::uint32_t v = sharp ? seed >> 24 : static_cast<std::uint32_t>((x + y) / 6) & 0xFF;
            pixels[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x)] =
                (v << 16) | ((v / 2) << 8) | (255 - v);
        }
    const PictureView picture{pixels.data(), width, height, stride};
    Plane map(width, height, 20), plane(width, height);
    map.fill(580, 80, 340, 240, 180);
    map.fill(50, 50, 200, 200, 220);
    ASSERT_EQ(pictureDetail(picture, plane.values), Status::Ok);
    SubjectGrid whole, gathered;
    ASSERT_EQ(whole.prepare(map.view(), plane.view()), Status::Ok);
    ASSERT_EQ(gathered.prepareDetail(picture), Status::Ok);
    ASSERT_EQ(gathered.prepareMap(map.view()), Status::Ok);
    const auto answers = [&](const SubjectGrid& g) {
        Answers a;
        a.regionsMask.resize(map.values.size());
        a.mask.resize(map.values.size());
        a.focusStatus = subjectFocus(g, a.focus);
        a.regionsStatus = subjectRegions(g, 4, a.regions, a.regionsMask.data(), a.regionsMask.size());
        a.maskStatus = subjectMask(g, a.mask.data(), a.mask.size());
        a.cropsStatus = subjectCrops(g, 2060, 754, WindowSpec{true, 3, 4}, 0.7, 3, a.crops);
        a.aspectStatus = subjectCrops(g, 2060, 754, WindowSpec{false, 900, 300}, 1.0, 2, a.aspect);
        return a;
    };
    const Answers expected = answers(whole);
    ASSERT_EQ(expected.regionsStatus, Status::Ok);
    ASSERT_FALSE(expected.regions.empty());
    expectSame(answers(gathered), expected);

    // What a pair of planes would be refused for, in the same order; a map alone is no pair.
    Plane narrower(width - 1, height);
    const PictureView noPixels{nullptr, width, height, stride};
    const PictureView negative{pixels.data(), -width, height, stride};
    struct Case {
        const char* name;
        PictureView picture;
        MapView map;
        bool detailFirst;
        Status detail, answer;
    };
    const Case cases[] = {
        {"other size", picture, narrower.view(), true, Status::Ok, Status::SizeMismatch},
        {"no pixels", noPixels, map.view(), true, Status::SizeMismatch, Status::SizeMismatch},
        {"refused picture", negative, map.view(), true, Status::UnsupportedSize, Status::UnsupportedSize},
        {"refused map first", noPixels, MapView{map.values.data(), width, -height, 0}, true, Status::SizeMismatch,
         Status::UnsupportedSize},
        {"no detail", picture, map.view(), false, Status::Ok, Status::SizeMismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SubjectGrid g;
        if (c.detailFirst) {
            EXPECT_EQ(g.prepareDetail(c.picture), c.detail);
        }
        EXPECT_EQ(g.prepareMap(c.map), c.answer);
        Point p{};
        EXPECT_EQ(subjectFocus(g, p), c.answer);
    }
    // A second map needs a detail of its own.
    EXPECT_EQ(gathered.prepareMap(map.view()), Status::SizeMismatch);
}

}  // namespace
}  // namespace orlivane
