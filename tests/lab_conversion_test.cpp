/*
 * Checks the conversion of packed RGB pixels to separate L, a and b planes, first against fixed
 * values and then against the plain version in reference_saliency.h. The fixed cases cover known
 * colours, exact zero for black, plane sizes and the ignored top byte. The parameterised cases
 * repeat the comparison at each instruction-set level, on small, large and repetitive pictures and
 * on all 2^24 colours. Results must be equal, not merely close, so a change to the arithmetic of
 * one version has to be matched in the other.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "bmp_fixture.h"
#include "cpu_levels.h"
#include "orlivane/saliency_detector.h"
#include "reference_saliency.h"

namespace orlivane {
namespace {

TEST(ConvertToLab, ReferencePixels) {
    // The last two grays lie on either side of the break in the sRGB curve at 0.04045: 10 / 255 is
    // 0.0392, on the straight part, and 11 / 255 is 0.0431, on the power part. The grays also show
    // that a and b come out near zero but not at it.
    const struct {
        std::uint32_t pixel;
        double L, a, b;
    } cases[] = {
        {0xFFFFFF, 100.000004, 0.002438, -0.004647},   {0x808080, 53.585016, 0.001463, -0.002788},
        {0xFF0000, 53.240794, 80.094318, 67.201982},   {0x00FF00, 87.734722, -86.180944, 83.177094},
        {0x0000FF, 32.297011, 79.188931, -107.864609}, {0x0A0A0A, 2.741760, 0.000173, -0.000330},
        {0x0B0B0B, 3.022926, 0.000191, -0.000363},
    };
    SaliencyDetector detector;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.pixel);
        ChannelPlane L, a, b;
        detector.convertToLab({c.pixel}, L, a, b);
        ASSERT_EQ(L.size(), 1u);
        // Rounded to six decimal places, as the table gives them.
        EXPECT_EQ(std::round(L[0] * 1e6) / 1e6, c.L);
        // Exact comparison works here because a whole number divided by 1e6 gives the double
        // nearest to that decimal, which is also what the literal in the table is.
        EXPECT_EQ(std::round(a[0] * 1e6) / 1e6, c.a);
        EXPECT_EQ(std::round(b[0] * 1e6) / 1e6, c.b);
    }
}

TEST(ConvertToLab, BlackIsExactlyZero) {
    SaliencyDetector detector;
    ChannelPlane L, a, b;
    detector.convertToLab({0x000000}, L, a, b);
    EXPECT_EQ(L[0], 0.0);
    EXPECT_EQ(a[0], 0.0);
    EXPECT_EQ(b[0], 0.0);
    // -0.0 compares equal to 0.0, so the checks above would let a negative zero through; the sign
    // has to be looked at by itself.
    EXPECT_FALSE(std::signbit(L[0]) || std::signbit(a[0]) || std::signbit(b[0]));
}

TEST(ConvertToLab, PlanesTakeThePixelCount) {
    SaliencyDetector detector;
    // One plane starts too long, one too short and one empty, so the conversion must both shrink
    // and grow what it is handed.
    ChannelPlane L(10, 5.0), a(1, 5.0), b;
    detector.convertToLab({0x102030, 0x405060, 0x708090}, L, a, b);
    EXPECT_EQ(L.size(), 3u);
    EXPECT_EQ(a.size(), 3u);
    EXPECT_EQ(b.size(), 3u);
    // The planes still hold three values from the call before, which an empty picture must clear.
    detector.convertToLab({}, L, a, b);
    EXPECT_TRUE(L.empty() && a.empty() && b.empty());
}

TEST(ConvertToLab, TopByteIsIgnored) {
    SaliencyDetector detector;
    ChannelPlane L1, a1, b1, L2, a2, b2;
    detector.convertToLab({0xFF102030}, L1, a1, b1);
    detector.convertToLab({0x00102030}, L2, a2, b2);
    EXPECT_EQ(L1, L2);
    EXPECT_EQ(a1, a2);
    EXPECT_EQ(b1, b2);
}

// The conversion against the plain version, at every instruction-set level.
class ConvertToLabAtLevel : public test::PerCpuLevel {};
ORLIVANE_FOR_EACH_CPU_LEVEL(ConvertToLabAtLevel);

TEST_P(ConvertToLabAtLevel, EqualsThePlainVersionBitForBit) {
    // Every gray level and every channel alone, then random colours.
    std::vector<std::uint32_t> pixels;
    // Four pixels for each v: the gray, then red, green and blue alone. That makes 1024, with
    // black among them four times, at v = 0.
    for (std::uint32_t v = 0; v < 256; ++v) {
        pixels.push_back(v * 0x010101);
        pixels.push_back(v << 16);
        pixels.push_back(v << 8);
        pixels.push_back(v);
    }
    const auto random = test::randomPixels(200000, 7);
    pixels.insert(pixels.end(), random.begin(), random.end());
    SaliencyDetector detector;
    ChannelPlane L, a, b, rL, ra, rb;
    detector.convertToLab(pixels, L, a, b);
    reference::convertToLab(pixels, rL, ra, rb);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        ASSERT_EQ(L[i], rL[i]) << std::hex << pixels[i];
        ASSERT_EQ(a[i], ra[i]) << std::hex << pixels[i];
        ASSERT_EQ(b[i], rb[i]) << std::hex << pixels[i];
    }
}

}  // namespace
}  // namespace orlivane

namespace orlivane {
namespace {

// Compares one picture with the plain version, stopping at the first pixel that differs. A failed
// ASSERT leaves only this helper, so the caller goes on to its next picture.
void expectSameAsPlain(const std::vector<std::uint32_t>& pixels) {
    SaliencyDetector detector;
    ChannelPlane L, a, b, rL, ra, rb;
    detector.convertToLab(pixels, L, a, b);
    reference::convertToLab(pixels, rL, ra, rb);
    ASSERT_EQ(L.size(), pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        ASSERT_EQ(L[i], rL[i]) << i << " " << std::hex << pixels[i];
        ASSERT_EQ(a[i], ra[i]) << i << " " << std::hex << pixels[i];
        ASSERT_EQ(b[i], rb[i]) << i << " " << std::hex << pixels[i];
    }
}

TEST_P(ConvertToLabAtLevel, LargePicturesWithAndWithoutRepeatedColours) {
    // Large enough for the colour cache: few colours (it hits), all different (it turns
    // itself off), and stretches of each in turn, with junk in the top byte.
    const std::size_t n = 300000;
    expectSameAsPlain(test::randomPixels(n, 11, 50));
    expectSameAsPlain(test::randomPixels(n, 12));
    std::vector<std::uint32_t> mixed = test::randomPixels(n, 13);
    const std::vector<std::uint32_t> few = test::randomPixels(n, 14, 7);
    for (std::size_t i = 0; i < n; ++i) {
        // Stretches of 40000 pixels take turns: 0 to 39999 come from the few colours, 40000 to
        // 79999 stay as they were, and so on. The last stretch, from 280000, is a half one of the
        // second kind.
        if ((i / 40000) % 2 == 0) mixed[i] = few[i];
        // The top byte runs from 0 to 250 and starts again, so the same colour turns up under many
        // different top bytes and must still convert alike.
        mixed[i] |= static_cast<std::uint32_t>(i % 251) << 24;
    }
    expectSameAsPlain(mixed);
}

TEST_P(ConvertToLabAtLevel, EveryColourEqualsThePlainVersion) {
    // All 2^24 colours, in chunks over the cores: the whole conversion, bit for bit.
    const std::uint32_t kColours = 1u << 24;
    const std::uint32_t kChunk = 1u << 20;
    // Hands out the start of each chunk once, 2^24 / 2^20 = 16 in all. Each worker also claims one
    // start past the end before it stops; the counter would wrap only after 4096 claims.
    std::atomic<std::uint32_t> next{0};
    std::atomic<std::uint64_t> differences{0};
    auto worker = [&] {
        // Each thread has its own detector, pixels and planes; the two atomics are all that the
        // workers change in common.
        SaliencyDetector detector;
        std::vector<std::uint32_t> pixels(kChunk);
        ChannelPlane L, a, b, rL, ra, rb;
        for (;;) {
            const std::uint32_t start = next.fetch_add(kChunk);
            if (start >= kColours) break;
            for (std::uint32_t i = 0; i < kChunk; ++i) pixels[i] = start + i;
            detector.convertToLab(pixels, L, a, b);
            reference::convertToLab(pixels, rL, ra, rb);
            // Summed per chunk, so the shared counter is touched once for each chunk and not for
            // each colour.
            std::uint64_t local = 0;
            for (std::uint32_t i = 0; i < kChunk; ++i) local += (L[i] != rL[i]) + (a[i] != ra[i]) + (b[i] != rb[i]);
            differences += local;
        }
    };
    std::vector<std::thread> pool;
    // hardware_concurrency() may return 0 when the number is unknown; two threads are the least.
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i) pool.emplace_back(worker);
    // The workers use this function's locals by reference, and the total is complete only when the
    // last has ended.
    for (auto& t : pool) t.join();
    EXPECT_EQ(differences.load(), 0u);
}

}  // namespace
}  // namespace orlivane
