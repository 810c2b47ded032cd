// The subject grid gathered in bands of rows, in any order and on threads: the same answers,
// to the bit, as gathered in turn.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "orlivane/subject.h"

namespace orlivane {
namespace {

// Every answer the grid gives, for a comparison to the bit.
struct Answers {
    Status prepared = Status::Ok;
    Point focus;
    std::vector<Region> regions;
    std::vector<std::uint8_t> mask;
    std::vector<ScoredCrop> crops;
};

// `finished`: the detail's last steps taken before the map comes, once or twice.
Answers answersOf(const PictureView& picture, const MapView& map, const RowBands& bands, int finished = 0) {
    Answers a;
    SubjectGrid g;
    a.prepared = g.prepareDetail(picture, bands);
    for (int k = 0; k < finished; ++k) g.finishDetail();
    if (a.prepared == Status::Ok) a.prepared = g.prepareMap(map, bands);
    a.mask.resize(static_cast<std::size_t>(map.width) * static_cast<std::size_t>(map.height));
    EXPECT_EQ(subjectFocus(g, a.focus), Status::Ok);
    EXPECT_EQ(subjectRegions(g, 4, a.regions, a.mask.data(), a.mask.size()), Status::Ok);
    EXPECT_EQ(subjectCrops(g, 2060, 1131, WindowSpec{true, 4, 3}, 0.7, 3, a.crops), Status::Ok);
    return a;
}

void expectSame(const Answers& a, const Answers& b) {
    EXPECT_EQ(a.prepared, b.prepared);
    EXPECT_EQ(a.focus.x, b.focus.x);
    EXPECT_EQ(a.focus.y, b.focus.y);
    ASSERT_EQ(a.regions.size(), b.regions.size());
    for (std::size_t i = 0; i < a.regions.size(); ++i) {
        const Region &p = a.regions[i], &q = b.regions[i];
        EXPECT_EQ(std::vector<std::int64_t>({p.x, p.y, p.width, p.height, p.pixels}),
                  std::vector<std::int64_t>({q.x, q.y, q.width, q.height, q.pixels}));
        EXPECT_EQ(p.saliencySum, q.saliencySum);
        EXPECT_EQ(p.centroid.x, q.centroid.x);
        EXPECT_EQ(p.centroid.y, q.centroid.y);
    }
    EXPECT_EQ(a.mask, b.mask);
    ASSERT_EQ(a.crops.size(), b.crops.size());
    for (std::size_t i = 0; i < a.crops.size(); ++i) {
        const Crop &p = a.crops[i].crop, &q = b.crops[i].crop;
        EXPECT_EQ(std::vector<std::int32_t>({p.x, p.y, p.width, p.height}),
                  std::vector<std::int32_t>({q.x, q.y, q.width, q.height}));
        EXPECT_EQ(a.crops[i].score, b.crops[i].score);
    }
}

TEST(SubjectBands, AnyBandsInAnyOrderAnswerAsOneBand) {
    // 1030 x 377 (blocks of 3, the last row and column of them cut): random texture with a
    // sharp patch, a map of random values about two squares, so that a block's sums taken in
    // another order would round otherwise.
    const std::int32_t width = 1030, height = 377;
    const std::size_t stride = 1037;
    std::vector<std::uint32_t> pixels(stride * height, 0xFFFFFFFFu);
    std::vector<double> map(static_cast<std::size_t>(width) * height);
    std::uint32_t seed = 7;
    const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            const bool sharp = x > 640 && x < 910 && y > 90 && y < 280;
            const std::uint32_t v = sharp ? next() >> 24 : static_cast<std::uint32_t>((x + 2 * y) / 7) & 0xFF;
            pixels[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x)] =
                (v << 16) | ((v / 3) << 8) | (255 - v);
            const bool salient = (x > 600 && x < 950 && y > 70 && y < 300) || (x > 60 && x < 250 && y > 40 && y < 230);
            map[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)] =
                (salient ? 150.0 : 10.0) + (next() >> 8) / 167772.16;
        }
    const PictureView picture{pixels.data(), width, height, stride};
    const MapView view{map.data(), width, height, static_cast<std::size_t>(width)};
    const Answers inTurn = answersOf(picture, view, {});
    ASSERT_EQ(inTurn.prepared, Status::Ok);
    ASSERT_FALSE(inTurn.regions.empty());

    const auto backwards = [](int count, const std::function<void(int)>& task) {
        for (int t = count - 1; t >= 0; --t) task(t);
    };
    const auto onThreads = [](int count, const std::function<void(int)>& task) {
        std::vector<std::thread> threads;
        for (int t = 0; t < count; ++t) threads.emplace_back(task, t);
        for (std::thread& t : threads) t.join();
    };
    struct Case {
        const char* name;
        RowBands bands;
        int finished;
    };
    // More ways than rows of blocks are as many as there are.
    const Case cases[] = {
        {"one way", {1, backwards}, 0},           {"two, backwards", {2, backwards}, 0},
        {"seven, backwards", {7, backwards}, 1},  {"five, threads", {5, onThreads}, 1},
        {"past the blocks", {500, backwards}, 0}, {"in turn, the detail finished twice", {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectSame(answersOf(picture, view, c.bands, c.finished), inTurn);
    }
    // A detail finished with no map to wait for it changes nothing; a second map still needs
    // a detail of its own.
    SubjectGrid g;
    g.finishDetail();
    EXPECT_EQ(g.prepareMap(view), Status::SizeMismatch);
    ASSERT_EQ(g.prepareDetail(picture), Status::Ok);
    g.finishDetail();
    ASSERT_EQ(g.prepareMap(view), Status::Ok);
    g.finishDetail();
    EXPECT_EQ(g.prepareMap(view), Status::SizeMismatch);
}

}  // namespace
}  // namespace orlivane
