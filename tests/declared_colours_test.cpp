// Colours declared by H.273 code points (a HEIF's nclx box) rather than by an ICC profile:
// primaries other than sRGB's are converted to sRGB before the map, as Little CMS converts
// through the RGB profile of those primaries and that transfer curve; sRGB's and unknown ones
// keep their stored pixels, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef ORLIVANE_HAVE_LCMS
#include <lcms2.h>
#endif

#include "colour_profile.h"
#include "format_fixtures.h"
#include "orlivane/pictures.h"

namespace orlivane {
namespace {

#ifdef ORLIVANE_HAVE_LCMS
using test::Bytes;
using test::kHeight;
using test::kWidth;

constexpr std::uint32_t kRed = 0xC82828;  // (200, 40, 40)

// A red patch on the left (a wider gamut's red is redder still), mid-tones of every hue beside.
std::vector<std::uint32_t> redAndMidTones() {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kWidth) * kHeight);
    for (std::int32_t y = 0; y < kHeight; ++y)
        for (std::int32_t x = 0; x < kWidth; ++x)
            pixels[static_cast<std::size_t>(y) * kWidth + x] =
                x < 12 ? kRed
                       : static_cast<std::uint32_t>((60 + x * 4) << 16 | (40 + y * 7) << 8 | (200 - x * 3 - y * 2));
    return pixels;
}

const cmsCIExyY kD65 = {0.3127, 0.3290, 1.0};
const cmsCIExyY kDciWhite = {0.314, 0.351, 1.0};
const cmsCIExyYTRIPLE kP3 = {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
const cmsCIExyYTRIPLE kBt2020 = {{0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}};

// sRGB's curve as Little CMS's own sRGB profile holds it.
cmsToneCurve* srgbCurve() {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsToneCurve* curve = cmsDupToneCurve(static_cast<const cmsToneCurve*>(cmsReadTag(srgb, cmsSigRedTRCTag)));
    cmsCloseProfile(srgb);
    return curve;
}

// BT.709's curve, tabulated from its definition (V = 1.099 L^0.45 - 0.099 from L = 0.018 on,
// 4.5 L below) turned around.
cmsToneCurve* bt709Curve() {
    std::vector<float> table(4096);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const double v = static_cast<double>(i) / static_cast<double>(table.size() - 1);
        table[i] = static_cast<float>(v < 4.5 * 0.018 ? v / 4.5 : std::pow((v + 0.099) / 1.099, 1 / 0.45));
    }
    return cmsBuildTabulatedToneCurveFloat(nullptr, static_cast<cmsUInt32Number>(table.size()), table.data());
}

// The pixels as Little CMS converts them on its own from that RGB profile to sRGB.
std::vector<std::uint32_t> throughLittleCms(const std::vector<std::uint32_t>& pixels, const cmsCIExyY& white,
                                            const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve) {
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE in = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    cmsHPROFILE out = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_RGB_8, out, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    std::vector<std::uint32_t> converted;
    for (const std::uint32_t p : pixels) {
        const std::uint8_t from[3] = {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                                      static_cast<std::uint8_t>(p)};
        std::uint8_t to[3];
        cmsDoTransform(t, from, to, 1);
        converted.push_back(std::uint32_t{to[0]} << 16 | std::uint32_t{to[1]} << 8 | to[2]);
    }
    cmsDeleteTransform(t);
    cmsCloseProfile(out);
    cmsCloseProfile(in);
    return converted;
}

int channel(std::uint32_t p, int shift) { return static_cast<int>(p >> shift & 0xFF); }

int largestDifference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    int most = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        for (int shift : {16, 8, 0}) most = std::max(most, std::abs(channel(a[i], shift) - channel(b[i], shift)));
    return most;
}

// Per pair of code points: the stored pixels where the primaries are sRGB's, unspecified or
// not in the table; else Little CMS's conversion through the profile they define (a transfer
// not supported taken as sRGB's curve), the tabulated curve within a step of the parametric.
TEST(DeclaredColours, ConvertedAsLittleCmsConvertsThroughTheirPrimaries) {
    const std::vector<std::uint32_t> pixels = redAndMidTones();
    const struct {
        const char* name;
        int primaries, transfer;
        std::vector<std::uint32_t> expected;  // empty: the stored pixels
        int within;
    } cases[] = {
        {"BT.709 primaries, sRGB's curve", 1, 13, {}, 0},
        {"BT.709 primaries, BT.709's curve", 1, 1, {}, 0},
        {"unspecified", 2, 2, {}, 0},
        {"CIE XYZ, no RGB gamut", 10, 13, {}, 0},
        {"Display P3", 12, 13, throughLittleCms(pixels, kD65, kP3, srgbCurve()), 0},
        {"Display P3, PQ taken as sRGB's curve", 12, 16, throughLittleCms(pixels, kD65, kP3, srgbCurve()), 0},
        {"DCI-P3, its own white", 11, 13, throughLittleCms(pixels, kDciWhite, kP3, srgbCurve()), 0},
        {"BT.2020, BT.709's curve", 9, 1, throughLittleCms(pixels, kD65, kBt2020, bt709Curve()), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Picture picture;
        picture.width = kWidth;
        picture.height = kHeight;
        picture.pixels = pixels;
        ASSERT_EQ(decoders::convertToSrgb(picture, c.primaries, c.transfer), Status::Ok);
        if (c.expected.empty()) {
            EXPECT_EQ(picture.pixels, pixels);
            continue;
        }
        EXPECT_LE(largestDifference(picture.pixels, c.expected), c.within);
        std::size_t moved = 0;
        for (std::size_t i = 0; i < pixels.size(); ++i) moved += picture.pixels[i] != pixels[i];
        EXPECT_GT(moved, pixels.size() / 2);  // a conversion that changes nothing would test nothing
        // The red patch redder in sRGB: more red, less green and blue.
        const std::uint32_t red = picture.pixels[0];
        EXPECT_GT(channel(red, 16), channel(kRed, 16)) << std::hex << red;
        EXPECT_LT(channel(red, 8), channel(kRed, 8)) << std::hex << red;
    }
}

#ifdef ORLIVANE_HAVE_HEIF
// A HEIF whose nclx box declares Display P3 is read as its twin with BT.709's primaries (the
// same coded pixels) converted by Little CMS from P3; the twin keeps its pixels.
TEST(DeclaredColours, HeifWithDisplayP3IsReadInSrgb) {
    const std::vector<std::uint32_t> pixels = redAndMidTones();
    int made = 0;
    for (const auto format : {heif_compression_HEVC, heif_compression_AV1}) {
        const Bytes p3 = test::heifOf(pixels, format, 12, 13);
        const Bytes srgb = test::heifOf(pixels, format, 1, 13);
        if (p3.empty() || srgb.empty()) continue;
        ++made;
        SCOPED_TRACE(format == heif_compression_HEVC ? "HEIC" : "AVIF");
        Picture stored, read;
        ASSERT_EQ(decodePicture(srgb.data(), srgb.size(), stored).status, Status::Ok);
        const Outcome outcome = decodePicture(p3.data(), p3.size(), read);
        ASSERT_EQ(outcome.status, Status::Ok) << outcome.detail;
        ASSERT_EQ(std::make_pair(read.width, read.height), std::make_pair(kWidth, kHeight));
        EXPECT_LT(largestDifference(stored.pixels, pixels), 12);  // lossy, but not converted
        EXPECT_EQ(read.pixels, throughLittleCms(stored.pixels, kD65, kP3, srgbCurve()));
        EXPECT_GT(channel(read.pixels[0], 16), channel(stored.pixels[0], 16)) << std::hex << read.pixels[0];
        EXPECT_LT(channel(read.pixels[0], 8), channel(stored.pixels[0], 8)) << std::hex << read.pixels[0];
    }
    if (made == 0) GTEST_SKIP() << "this libheif encodes neither HEVC nor AV1";
}
#endif
#endif

}  // namespace
}  // namespace orlivane
