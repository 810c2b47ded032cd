#include <gtest/gtest.h>

#include "bmp_fixture.h"
#include "cpu_levels.h"
#include "orlivane/saliency_detector.h"
#include "reference_saliency.h"

namespace orlivane {
namespace {

SaliencyMap fromLab(const ChannelPlane& L, std::int32_t w, std::int32_t h, bool normalise) {
    const ChannelPlane zero(L.size(), 0.0);
    SaliencyDetector d;
    SaliencyMap map{42.0};
    d.computeSaliencyFromLab(L, zero, zero, w, h, map, normalise);
    return map;
}

TEST(ComputeSaliency, ThreeByOneExample) {
    // Half-sizes 1, 0, 0: scale 0 windows are columns 0-1, 0-2 and 1-2.
    EXPECT_EQ(fromLab({0, 0, 30}, 3, 1, false), (SaliencyMap{0, 100, 225}));
    EXPECT_EQ(fromLab({0, 0, 30}, 3, 1, true), (SaliencyMap{0, 25500.0 / 225, 255}));
}

TEST(ComputeSaliency, RangeBelowOneGivesZeros) {
    // L* 0, 0, x gives raw sums 0, x^2/9, x^2/4: a range of exactly 1 at x = 2.
    EXPECT_EQ(fromLab({0, 0, 2}, 3, 1, false).back(), 1.0);
    const double mean = 2 * (1.0 / 3);
    EXPECT_EQ(fromLab({0, 0, 2}, 3, 1, true), (SaliencyMap{0, (mean * mean) * 255.0, 255}));
    EXPECT_EQ(fromLab({0, 0, 1.9}, 3, 1, true), (SaliencyMap{0, 0, 0}));
    EXPECT_EQ(fromLab({5, 5, 5, 5}, 2, 2, true), (SaliencyMap{0, 0, 0, 0}));
}

TEST(ComputeSaliency, EmptyAndSinglePixel) {
    SaliencyDetector d;
    SaliencyMap map{1, 2, 3};
    d.computeSaliency({}, 0, 5, map, true);
    EXPECT_TRUE(map.empty());
    map = {1};
    d.computeSaliency({}, 4, 0, map, false);
    EXPECT_TRUE(map.empty());
    d.computeSaliency({0x123456}, 1, 1, map, false);
    EXPECT_EQ(map, SaliencyMap{0.0});
    d.computeSaliency({0x123456}, 1, 1, map, true);
    EXPECT_EQ(map, SaliencyMap{0.0});
}

TEST(ComputeSaliency, BlackIsExactlyZeroAndUniformNormalisesToZero) {
    SaliencyDetector d;
    SaliencyMap map;
    d.computeSaliency(PixelBuffer(35, 0), 7, 5, map, false);
    EXPECT_EQ(map, SaliencyMap(35, 0.0));
    for (const std::uint32_t colour : {0xFFFFFFu, 0x7F3A11u, 0x0000FFu}) {
        d.computeSaliency(PixelBuffer(12 * 9, colour), 12, 9, map, true);
        EXPECT_EQ(map, SaliencyMap(12 * 9, 0.0)) << std::hex << colour;
    }
}

TEST(ComputeSaliency, NothingAccumulatesAcrossCalls) {
    SaliencyDetector d;
    const auto pixels = test::randomPixels(20, 3);
    SaliencyMap first, second;
    d.computeSaliency(pixels, 5, 4, first, false);
    second = first;
    d.computeSaliency(pixels, 5, 4, second, false);
    EXPECT_EQ(first, second);
}

// The fast sweep against the plain one, on the doubles themselves.
void expectSameAsPlain(const std::vector<std::uint32_t>& pixels, std::int32_t w, std::int32_t h) {
    SCOPED_TRACE(::testing::Message() << w << "x" << h);
    SaliencyDetector d;
    SaliencyMap raw, normalised;
    d.computeSaliency(pixels, w, h, raw, false);
    d.computeSaliency(pixels, w, h, normalised, true);
    const std::vector<double> expectedRaw = reference::saliency(pixels, w, h, false);
    std::vector<double> expectedNormalised = expectedRaw;
    reference::normalise(expectedNormalised);
    ASSERT_EQ(raw.size(), expectedRaw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        ASSERT_EQ(raw[i], expectedRaw[i]) << "raw " << i;
        ASSERT_EQ(normalised[i], expectedNormalised[i]) << "normalised " << i;
    }
}

class ComputeSaliencyAtLevel : public test::PerCpuLevel {};
ORLIVANE_FOR_EACH_CPU_LEVEL(ComputeSaliencyAtLevel);

TEST_P(ComputeSaliencyAtLevel, EqualsThePlainVersionOnAllSmallSizes) {
    std::uint32_t seed = 100;
    for (std::int32_t w = 1; w <= 10; ++w)
        for (std::int32_t h = 1; h <= 10; ++h)
            for (const std::uint32_t colours : {0u, 3u})
                expectSameAsPlain(test::randomPixels(static_cast<std::size_t>(w * h), seed++, colours), w, h);
}

TEST_P(ComputeSaliencyAtLevel, EqualsThePlainVersionOnLongAndLargerPictures) {
    const std::pair<std::int32_t, std::int32_t> sizes[] = {{1, 57},  {57, 1},  {1, 300}, {300, 2},  {3, 64},   {64, 5},
                                                           {31, 17}, {40, 41}, {97, 64}, {128, 33}, {200, 150}};
    std::uint32_t seed = 900;
    for (const auto& [w, h] : sizes) {
        const std::size_t n = static_cast<std::size_t>(w * h);
        expectSameAsPlain(test::randomPixels(n, seed++), w, h);
        expectSameAsPlain(test::randomPixels(n, seed++, 2), w, h);
        expectSameAsPlain(PixelBuffer(n, 0x336699), w, h);
        expectSameAsPlain(PixelBuffer(n, 0), w, h);
    }
}

// Wide pictures are converted and summed into the tables a few rows at a time, and big ones
// through the colour cache: odd row counts, pieces of two rows, and a palette that repeats.
TEST_P(ComputeSaliencyAtLevel, EqualsThePlainVersionWhenRowsComeInPieces) {
    const std::pair<std::int32_t, std::int32_t> sizes[] = {{5000, 3}, {4097, 4}, {9000, 1}, {2731, 5}};
    std::uint32_t seed = 1700;
    for (const auto& [w, h] : sizes)
        expectSameAsPlain(test::randomPixels(static_cast<std::size_t>(w * h), seed++), w, h);
    expectSameAsPlain(test::randomPixels(701 * 401, seed++, 1500), 701, 401);
    expectSameAsPlain(test::randomPixels(5003 * 61, seed++, 40000), 5003, 61);
}

}  // namespace
}  // namespace orlivane

namespace orlivane {
namespace {

// Several threads give the doubles of one and of the plain version, raw and normalised: a
// palette numbered on them, planes converted on them (two or three threads) or pixels
// converted again at every read (four or more), the cursors of the bands' starts walked down
// in column strips (from each row's sums at the strips' ends), then a band a thread. The cases:
// landscape and portrait (where the largest windows trail too), heights that end blocks
// part-way, colour counts just under and over the palette's limit (one in eight pixels),
// more threads than the picture takes, widths that end strips part-way or give one strip,
// lent pixels (whole again after) and pixels given up.
TEST_P(ComputeSaliencyAtLevel, ThreadsGiveTheSameDoubles) {
    const struct {
        std::int32_t w, h;
        int threads;
        std::uint32_t colours;  // 0: every pixel its own
        PixelUse pixels;
    } cases[] = {{700, 400, 2, 0, PixelUse::ReadOnly},    {700, 400, 3, 900, PixelUse::ReadOnly},
                 {700, 400, 4, 34000, PixelUse::Lent},    {700, 400, 4, 40000, PixelUse::Lent},
                 {1100, 1000, 8, 0, PixelUse::GivenUp},   {1000, 1100, 8, 2000, PixelUse::Lent},
                 {2000, 400, 4, 50, PixelUse::GivenUp},   {60, 5000, 4, 0, PixelUse::ReadOnly},
                 {513, 1031, 5, 0, PixelUse::ReadOnly},   {1201, 907, 16, 3000, PixelUse::GivenUp},
                 {389, 2053, 15, 120, PixelUse::ReadOnly}};
    std::uint32_t seed = 3100;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.w << "x" << c.h << " on " << c.threads << ", " << c.colours << " colours");
        const PixelBuffer pixels = test::randomPixels(static_cast<std::size_t>(c.w) * c.h, seed++, c.colours);
        const std::vector<double> raw = reference::saliency(pixels, c.w, c.h, false);
        std::vector<double> normalised = raw;
        reference::normalise(normalised);
        for (const bool normalise : {false, true}) {
            SCOPED_TRACE(normalise ? "normalised" : "raw");
            std::vector<double> one, many;
            ASSERT_EQ(computeSaliencyMap(viewOf(pixels, c.w, c.h), one, SaliencyOptions{normalise, 1}), Status::Ok);
            SaliencyOptions options{normalise, c.threads};
            options.pixels = c.pixels;
            PixelBuffer given = pixels;
            ASSERT_EQ(computeSaliencyMap(viewOf(given, c.w, c.h), many, options), Status::Ok);
            if (c.pixels != PixelUse::GivenUp) {
                EXPECT_EQ(given, pixels);
            }
            ASSERT_EQ(one.size(), many.size());
            for (std::size_t i = 0; i < one.size(); ++i) ASSERT_EQ(one[i], many[i]) << i;
            EXPECT_EQ(many, normalise ? normalised : raw);
        }
    }
    std::vector<double> none;
    const PixelBuffer pixels = test::randomPixels(600 * 500, 77, 3000);
    EXPECT_EQ(computeSaliencyMap(viewOf(pixels, 600, 500), none, SaliencyOptions{true, 0}), Status::UnsupportedThreads);
}

// Planes, a palette of the picture's colours in memory of the computation's own or in the
// picture's lent pixels, rows converted again on every read (lean, too many colours), with
// a workspace or without, and with the pixels given up as working memory all give the
// plain version's doubles, raw and normalised, and a lent
// picture is whole again afterwards. The cases cover landscape and portrait pictures (the
// windows that trail and those that never do), single rows and columns, a picture too
// small for a palette, ones with too many colours for it, and fourth bytes, which a lent
// picture's numbers could not give back.
TEST_P(ComputeSaliencyAtLevel, PlanesAndPalettesGiveThePlainVersionsDoubles) {
    const struct {
        std::int32_t w, h;
        std::uint32_t colours;  // 0: every pixel its own
        bool topBits;           // bits 24-31 set on some pixels
    } cases[] = {{64, 64, 20, false},    {300, 200, 500, true}, {200, 300, 0, false}, {151, 301, 9, false},
                 {5000, 1, 40, false},   {1, 4500, 40, true},   {97, 61, 5, false},   {400, 90, 3000, false},
                 {128, 128, 2100, true}, {90, 400, 0, false}};
    std::uint32_t seed = 4100;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << ", " << c.colours << " colours");
        PixelBuffer pixels = test::randomPixels(static_cast<std::size_t>(c.w) * c.h, seed++, c.colours);
        if (c.topBits)
            for (std::size_t i = 0; i < pixels.size(); i += 3) pixels[i] |= static_cast<std::uint32_t>(i % 7) << 24;
        const PixelBuffer original = pixels;
        const std::vector<double> raw = reference::saliency(pixels, c.w, c.h, false);
        std::vector<double> normalised = raw;
        reference::normalise(normalised);
        const char* const ways[] = {"workspace",
                                    "own memory",
                                    "lent",
                                    "workspace, pixels given up",
                                    "lean on three threads, pixels given up",
                                    "lean, lent, workspace"};
        for (const bool normalise : {false, true}) {
            for (int way = 0; way < 6; ++way) {
                SCOPED_TRACE(::testing::Message() << (normalise ? "normalised, " : "raw, ") << ways[way]);
                SaliencyOptions options{normalise, way == 4 ? 3 : 1};
                options.leanMemory = way >= 4;
                SaliencyWorkspace workspace;
                if (way == 0 || way == 3 || way == 5) options.workspace = &workspace;
                options.pixels = way == 2 || way == 5 ? PixelUse::Lent
                                 : way >= 3           ? PixelUse::GivenUp
                                                      : PixelUse::ReadOnly;
                const bool givenUp = way == 3 || way == 4;
                PixelBuffer given = pixels;
                std::vector<double> map;
                ASSERT_EQ(computeSaliencyMap(viewOf(givenUp ? given : pixels, c.w, c.h), map, options), Status::Ok);
                EXPECT_EQ(map, normalise ? normalised : raw);
                EXPECT_EQ(pixels, original);
            }
        }
    }
}

// A lent window of a larger buffer: the map of its packed copy, and the whole buffer, the
// pixels between the rows included, as it was.
TEST_P(ComputeSaliencyAtLevel, LentStridedPictureIsWholeAgain) {
    const std::int32_t w = 70, h = 90;
    const std::size_t stride = 83;
    PixelBuffer buffer = test::randomPixels(stride * h, 4200, 60);
    const PixelBuffer before = buffer;
    PixelBuffer packed;
    for (std::int32_t y = 0; y < h; ++y)
        packed.insert(packed.end(), buffer.begin() + static_cast<std::ptrdiff_t>(y * stride),
                      buffer.begin() + static_cast<std::ptrdiff_t>(y * stride + w));
    SaliencyOptions options{true, 1};
    options.leanMemory = true;
    options.pixels = PixelUse::Lent;
    std::vector<double> map;
    ASSERT_EQ(computeSaliencyMap(PictureView{buffer.data(), w, h, stride}, map, options), Status::Ok);
    EXPECT_EQ(map, reference::saliency(packed, w, h, true));
    EXPECT_EQ(buffer, before);
}

// Pixels given up in a window of a larger buffer hold the waiting sums between and across
// its rows: the map is the packed copy's. Pixels not aligned for doubles are left alone.
TEST_P(ComputeSaliencyAtLevel, GivenUpStridedOrUnalignedPixelsGiveTheSameMap) {
    const struct {
        std::int32_t w, h;
        std::size_t stride, offset;  // in pixels
    } cases[] = {{70, 90, 83, 0}, {90, 70, 91, 0}, {300, 200, 300, 1}, {41, 250, 41, 1}};
    std::uint32_t seed = 4300;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << ", stride " << c.stride << ", offset " << c.offset);
        PixelBuffer buffer = test::randomPixels(c.stride * c.h + c.offset, seed++);
        PixelBuffer packed;
        for (std::int32_t y = 0; y < c.h; ++y) {
            const auto row = buffer.begin() + static_cast<std::ptrdiff_t>(c.offset + y * c.stride);
            packed.insert(packed.end(), row, row + c.w);
        }
        SaliencyOptions options{false, 1};
        options.pixels = PixelUse::GivenUp;
        std::vector<double> map;
        ASSERT_EQ(computeSaliencyMap(PictureView{buffer.data() + c.offset, c.w, c.h, c.stride}, map, options),
                  Status::Ok);
        EXPECT_EQ(map, reference::saliency(packed, c.w, c.h, false));
    }
}

}  // namespace
}  // namespace orlivane
