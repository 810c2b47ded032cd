// The in-memory saliency API: its errors, its views, and the status texts.
#include <gtest/gtest.h>

#include <limits>
#include <type_traits>

#include "bmp_fixture.h"
#include "cpu_levels.h"
#include "orlivane/saliency.h"
#include "orlivane/saliency_detector.h"
#include "orlivane/status.h"
#include "reference_saliency.h"

namespace orlivane {
namespace {

static_assert(noexcept(computeSaliencyMap(PictureView{}, nullptr, 0, true)));
static_assert(noexcept(mapToGray(nullptr, 0, nullptr)));

TEST(Status, EveryMessageIsTheFixedText) {
    const std::pair<Status, const char*> table[] = {
        {Status::Ok, "OK"},
        {Status::CantOpenForReading, "Can't open file for reading :\n"},
        {Status::ReadErrorHeader, "Read Error!"},
        {Status::NotBmp, "Not a valid BMP File"},
        {Status::Compressed, "This is a compressed file."},
        {Status::CorruptPalette, "Corrupt palette"},
        {Status::ReadErrorPad, "Read Error"},
        {Status::UnsupportedSize, "Unsupported picture size"},
        {Status::OutOfMemory, "Out of memory"},
        {Status::CantOpenForWriting, "Can't open file for writing"},
        {Status::WriteError, "fwrite error\nGiving up"},
        {Status::SizeMismatch, "Buffer smaller than the picture"},
        {Status::NotAPicture, "not a picture this build reads"},
        {Status::CorruptBmp, "Corrupt BMP file"},
        {Status::UnsupportedBmp, "Unsupported BMP file"},
        {Status::CorruptPng, "Corrupt PNG file"},
        {Status::CorruptJpeg, "Corrupt JPEG file"},
        {Status::UnsupportedJpeg, "Unsupported JPEG file"},
        {Status::NoCodec, "Not supported by this build"},
        {Status::UnsupportedThreads, "Thread count must be 1 or more"},
        {Status::TooManyPixels, "Picture larger than the pixel limit"},
        {Status::UnsupportedThreshold, "Unsupported threshold"},
    };
    for (const auto& [status, text] : table) {
        EXPECT_STREQ(statusMessage(status), text);
        // Only the open failure names the file.
        EXPECT_EQ(statusText(status, "p.bmp"),
                  std::string(text) + (status == Status::CantOpenForReading ? "p.bmp" : ""));
    }
}

constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();

// Bad sizes through every entry point: an error result or an empty result, never an abort
// or a read past the buffers (the sanitizer build runs these too).
TEST(CoreApi, BadSizesAreErrors) {
    const PixelBuffer four(4, 0x336699);
    const struct {
        const char* name;
        std::int32_t width, height;
        std::size_t pixels;
        Status status;
    } cases[] = {
        {"both negative", -1, -1, 4, Status::UnsupportedSize},
        {"negative height", 4, -1, 4, Status::UnsupportedSize},
        {"negative width", -2, 2, 4, Status::UnsupportedSize},
        {"height -2^31", 1, kIntMin, 4, Status::UnsupportedSize},
        {"count past 2^31 - 1", 65536, 32768, 4, Status::UnsupportedSize},
        {"fewer pixels than the size", 3, 2, 4, Status::SizeMismatch},
        {"no pixels at all", 2, 2, 0, Status::SizeMismatch},
        // Refused before the map is sized: 16.9 GB and 17 GB would be asked for otherwise.
        {"a large size with four pixels", 46000, 46000, 4, Status::SizeMismatch},
        {"the widest row with four pixels", std::numeric_limits<std::int32_t>::max(), 1, 4, Status::SizeMismatch},
        {"empty", 0, 5, 0, Status::Ok},
        {"exact", 2, 2, 4, Status::Ok},
        {"more pixels than needed", 1, 3, 4, Status::Ok},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PixelBuffer pixels(four.begin(), four.begin() + static_cast<std::ptrdiff_t>(c.pixels));
        const std::size_t n = c.status == Status::Ok ? static_cast<std::size_t>(c.width) * c.height : 0;
        std::vector<double> map{7.0};
        EXPECT_EQ(computeSaliencyMap(viewOf(pixels, c.width, c.height), map, true), c.status);
        EXPECT_EQ(map.size(), n);
        double raw[8] = {7.0};
        EXPECT_EQ(computeSaliencyMap(viewOf(pixels, c.width, c.height), raw, 8, true), c.status);
        SaliencyDetector detector;
        SaliencyMap detected{7.0};
        EXPECT_NO_THROW(detector.computeSaliency(pixels, c.width, c.height, detected, true));
        EXPECT_EQ(detected.size(), n);
        // The same sizes with planes of that many values.
        const ChannelPlane plane(c.pixels, 1.0);
        EXPECT_EQ(computeSaliencyFromLab(plane.data(), plane.data(), plane.data(), plane.size(), c.width, c.height, raw,
                                         8, false),
                  c.status);
        EXPECT_NO_THROW(detector.computeSaliencyFromLab(plane, plane, plane, c.width, c.height, detected, false));
        EXPECT_EQ(detected.size(), n);
        SummedAreaTable table;
        detector.buildSummedAreaTable(plane, c.width, c.height, table);
        EXPECT_EQ(table.height(), c.status == Status::Ok ? c.height : 0);
    }
    // A table given a negative size is the empty one.
    for (const auto& [w, h] : {std::pair{-5, -5}, std::pair{-5, 3}, std::pair{3, -5}}) {
        SummedAreaTable table;
        table.reset(w, h);
        EXPECT_TRUE(table.empty()) << w << " x " << h;
        EXPECT_EQ(table.width(), 0);
    }
}

TEST(CoreApi, ShortMapsAndStridesAreErrors) {
    const PixelBuffer pixels(12, 0x102030);
    double map[12];
    EXPECT_EQ(computeSaliencyMap(PictureView{pixels.data(), 3, 4, 3}, map, 11, true), Status::SizeMismatch);
    EXPECT_EQ(computeSaliencyMap(PictureView{pixels.data(), 3, 4, 3}, nullptr, 12, true), Status::SizeMismatch);
    EXPECT_EQ(computeSaliencyMap(PictureView{pixels.data(), 3, 4, 2}, map, 12, true), Status::SizeMismatch);
    EXPECT_EQ(computeSaliencyMap(PictureView{pixels.data(), 3, 4, 3}, map, 12, true), Status::Ok);
    // One plane short of the rest.
    const ChannelPlane full(12, 0.0), shorter(11, 0.0);
    SaliencyDetector detector;
    SaliencyMap out{1.0};
    detector.computeSaliencyFromLab(full, shorter, full, 3, 4, out, true);
    EXPECT_TRUE(out.empty());
}

TEST(CoreApi, WorkingBytesCountTheMapPlanesAndWaitingRowsOutsideThePixels) {
    EXPECT_EQ(saliencyWorkingBytes(-1, 5), 0u);
    EXPECT_EQ(saliencyWorkingBytes(0, 0), 0u);
    // 100 x 50: the map and two planes (24 bytes a pixel); the sums of 26 rows wait for the
    // trailing table row of half-size 25; six table rows of three planes, six rows of counts
    // and centres.
    EXPECT_EQ(saliencyWorkingBytes(100, 50), (100u * 50 * 3 + 26 * 100 + 18 * 100 + 6 * 100) * 8);
    // Pixels given up hold 25 of the 26 rows.
    EXPECT_EQ(saliencyWorkingBytesConsumingPixels(100, 50), (100u * 50 * 3 + 1 * 100 + 18 * 100 + 6 * 100) * 8);
    EXPECT_EQ(saliencyWorkingBytesConsumingPixels(-1, 5), 0u);
    const struct {
        std::int32_t width, height;
        double least, most;                    // bytes a pixel
        double leastConsuming, mostConsuming;  // the same with the pixels given up
    } cases[] = {
        {4000, 3000, 28.0, 28.5, 24.0, 24.5},  // 1501 waiting rows of 3000: 4 bytes a pixel
        {3000, 4000, 30.0, 30.5, 26.0, 26.5},  // half-size 3000 trails too: 3001 rows of 4000
    };
    for (const auto& c : cases) {
        const double pixels = static_cast<double>(c.width) * c.height;
        const double perPixel = static_cast<double>(saliencyWorkingBytes(c.width, c.height)) / pixels;
        EXPECT_GE(perPixel, c.least) << c.width << " x " << c.height;
        EXPECT_LE(perPixel, c.most) << c.width << " x " << c.height;
        const double consuming = static_cast<double>(saliencyWorkingBytesConsumingPixels(c.width, c.height)) / pixels;
        EXPECT_GE(consuming, c.leastConsuming) << c.width << " x " << c.height;
        EXPECT_LE(consuming, c.mostConsuming) << c.width << " x " << c.height;
    }
    // Lean: the map and a palette of at most one colour in eight pixels (4.5 bytes a pixel),
    // its numbers in the pixels unless they are read-only.
    EXPECT_EQ(saliencyLeanWorkingBytes(-1, 5, PixelUse::Lent), 0u);
    for (const PixelUse use : {PixelUse::Lent, PixelUse::GivenUp, PixelUse::ReadOnly}) {
        const double perPixel = static_cast<double>(saliencyLeanWorkingBytes(4000, 3000, use)) / 12e6;
        const double least = use == PixelUse::ReadOnly ? 16.5 : 12.5;
        EXPECT_GE(perPixel, least);
        EXPECT_LE(perPixel, least + 0.5);
    }
    // Threads: the map, three planes on two or three threads (none from four on, pixels
    // converted again), the bands' cursors and a colour cache each; a wide, short picture
    // takes fewer threads, a small one just one.
    for (const int threads : {2, 3, 4, 8, 15}) {
        const double perPixel = static_cast<double>(saliencyWorkingBytes(4000, 3000, threads)) / 12e6;
        const double least = threads < 4 ? 32.0 : 8.0;
        EXPECT_GE(perPixel, least) << threads;
        EXPECT_LE(perPixel, least + 5.0) << threads;
    }
    EXPECT_LE(saliencyWorkingBytes(60000, 200, 8), 60000u * 200 * 38);
    EXPECT_EQ(saliencyWorkingBytes(500, 500, 8), saliencyWorkingBytes(500, 500));
    EXPECT_EQ(saliencyWorkingBytes(4000, 3000, 1), saliencyWorkingBytes(4000, 3000));
}

class CoreApiAtLevel : public test::PerCpuLevel {};
ORLIVANE_FOR_EACH_CPU_LEVEL(CoreApiAtLevel);

// A window of a larger picture, read through its stride, gives the map of its packed copy.
TEST_P(CoreApiAtLevel, StridedViewEqualsThePlainVersion) {
    const std::int32_t stride = 61, rows = 40;
    const PixelBuffer big = test::randomPixels(static_cast<std::size_t>(stride * rows), 5, 300);
    const struct {
        std::int32_t x, y, w, h;
    } windows[] = {{0, 0, 61, 40}, {3, 2, 50, 31}, {10, 5, 7, 33}, {60, 0, 1, 40}};
    for (const auto& win : windows) {
        SCOPED_TRACE(::testing::Message() << win.w << "x" << win.h << " at " << win.x << "," << win.y);
        PixelBuffer packed;
        for (std::int32_t y = 0; y < win.h; ++y)
            for (std::int32_t x = 0; x < win.w; ++x) packed.push_back(big[(win.y + y) * stride + win.x + x]);
        const PictureView view{big.data() + win.y * stride + win.x, win.w, win.h, static_cast<std::size_t>(stride)};
        for (const bool normalise : {false, true}) {
            std::vector<double> map(packed.size());
            ASSERT_EQ(computeSaliencyMap(view, map.data(), map.size(), normalise), Status::Ok);
            ASSERT_EQ(map, reference::saliency(packed, win.w, win.h, normalise));
        }
    }
}

TEST_P(CoreApiAtLevel, GrayLevelsOfEveryValue) {
    std::vector<double> map = {0.0, 255.0, 127.5, 254.5, 2.5, 127.49999999999999, 0.49999999999999994};
    for (int i = 0; i <= 2550; ++i) map.push_back(i * 0.1);
    for (std::size_t n = 0; n <= map.size(); n += (n < 40 ? 1 : 97)) {
        std::vector<std::uint32_t> pixels(n + 1, 0xDEADBEEF);
        mapToGray(map.data(), n, pixels.data());
        for (std::size_t i = 0; i < n; ++i) {
            const auto v = static_cast<std::uint32_t>(grayLevel(map[i]));
            ASSERT_EQ(pixels[i], v * 0x010101u) << map[i];
        }
        ASSERT_EQ(pixels[n], 0xDEADBEEFu);  // nothing past the n values
    }
    // On threads, in blocks: a count that ends a block part-way, none past the last value.
    std::vector<double> many(3 * 65536 + 17);
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<double>(i % 2551) * 0.1;
    for (const int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        std::vector<std::uint32_t> pixels(many.size() + 1, 0xDEADBEEF);
        mapToGray(many.data(), many.size(), pixels.data(), threads);
        for (std::size_t i = 0; i < many.size(); ++i)
            ASSERT_EQ(pixels[i], static_cast<std::uint32_t>(grayLevel(many[i])) * 0x010101u) << i;
        ASSERT_EQ(pixels.back(), 0xDEADBEEFu);
    }
}

}  // namespace
}  // namespace orlivane
