// CMYK and YCCK JPEG files: their inks to RGB plainly, or through the file's CMYK profile.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#ifdef ORLIVANE_HAVE_LCMS
#include <lcms2.h>
#endif

#include "format_fixtures.h"
#include "orlivane/pictures.h"

namespace orlivane {
namespace {

#ifdef ORLIVANE_HAVE_CODECS
using test::Bytes;
using test::cmykJpeg;

// Each band the colour its inks leave: white, cyan, red, mid gray; whichever way the file
// stores its inks, told by its Adobe marker.
TEST(CmykJpeg, InksBecomeTheirColours) {
    struct {
        const char* name;
        J_COLOR_SPACE stored;
        bool adobe, inverted;
    } kinds[] = {{"CMYK, amounts of ink", JCS_CMYK, false, false},
                 {"CMYK, Adobe's inverted", JCS_CMYK, true, true},
                 {"YCCK, Adobe's inverted", JCS_YCCK, true, true}};
    const std::uint32_t bands[4] = {0xFFFFFF, 0x00FFFF, 0xFF0000, 0x7F7F7F};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const Bytes file = cmykJpeg(kind.stored, kind.adobe, kind.inverted);
        Picture picture;
        const Outcome read = decodePicture(file.data(), file.size(), picture);
        ASSERT_EQ(read.status, Status::Ok) << read.detail;
        ASSERT_EQ(picture.width, 64);
        ASSERT_EQ(picture.height, 16);
        for (std::int32_t y = 0; y < 16; y += 5)
            for (std::int32_t x = 2; x < 64; x += 4) {
                const std::uint32_t got = picture.pixels[static_cast<std::size_t>(y) * 64 + x], want = bands[x / 16];
                for (int shift : {16, 8, 0})
                    EXPECT_NEAR(static_cast<int>(got >> shift & 0xFF), static_cast<int>(want >> shift & 0xFF), 3)
                        << x << "," << y << " " << std::hex << got;
            }
        // The reduced decode of a crop converts as well.
        DecodeOptions reduced;
        reduced.reduceTo = 16;
        Picture small;
        ASSERT_EQ(decodePicture(file.data(), file.size(), small, {}, reduced).status, Status::Ok);
        EXPECT_NEAR(static_cast<int>(small.pixels[1] >> 16 & 0xFF), 255, 3);
        EXPECT_NEAR(static_cast<int>(small.pixels[small.pixels.size() - 1] & 0xFF), 0x7F, 3);
    }
}

#ifdef ORLIVANE_HAVE_LCMS
// A CMYK input profile that takes every ink to a clear green, light without black and dark
// with all of it; or an sRGB profile.
Bytes greenProfile(bool cmyk) {
    cmsHPROFILE profile = nullptr;
    if (cmyk) {
        profile = cmsCreateProfilePlaceholder(nullptr);
        cmsSetProfileVersion(profile, 2.1);  // a bare table is a lut16 there
        cmsSetDeviceClass(profile, cmsSigInputClass);
        cmsSetColorSpace(profile, cmsSigCmykData);
        cmsSetPCS(profile, cmsSigLabData);
        std::vector<cmsUInt16Number> table;
        for (int corner = 0; corner < 16; ++corner) {  // black the last input, the fastest varying
            const int lightness = corner % 2 == 0 ? 90 : 10;
            table.insert(table.end(),
                         {static_cast<cmsUInt16Number>(0xFFFF * lightness / 100), (128 - 60) * 257, (128 + 50) * 257});
        }
        cmsPipeline* toLab = cmsPipelineAlloc(nullptr, 4, 3);
        cmsPipelineInsertStage(toLab, cmsAT_BEGIN, cmsStageAllocCLut16bit(nullptr, 2, 4, 3, table.data()));
        cmsWriteTag(profile, cmsSigAToB0Tag, toLab);
        cmsPipelineFree(toLab);
    } else {
        profile = cmsCreate_sRGBProfile();
    }
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// Through the file's CMYK profile the bands of ink without black are its one light green, the
// band of half black darker, whichever way the file stores its inks; an RGB profile in a CMYK file is
// no profile for it, and the plain conversion stands.
TEST(CmykJpeg, ConvertedThroughTheirCmykProfile) {
    for (const bool inverted : {false, true}) {
        SCOPED_TRACE(inverted);
        const Bytes file = cmykJpeg(JCS_CMYK, inverted, inverted, greenProfile(true));
        Picture picture;
        ASSERT_EQ(decodePicture(file.data(), file.size(), picture).status, Status::Ok);
        const std::uint32_t green = picture.pixels[16];
        EXPECT_GT(static_cast<int>(green >> 8 & 0xFF), static_cast<int>(green >> 16 & 0xFF) + 40) << std::hex << green;
        EXPECT_GT(static_cast<int>(green >> 8 & 0xFF), static_cast<int>(green & 0xFF) + 40) << std::hex << green;
        for (std::int32_t x = 16; x < 48; ++x) ASSERT_EQ(picture.pixels[static_cast<std::size_t>(x)], green) << x;
        EXPECT_EQ(picture.pixels[0], 0xFFFFFFu);  // no ink is the paper's white, as Little CMS keeps it
        const std::uint32_t darker = picture.pixels[56];
        EXPECT_LT(static_cast<int>(darker >> 8 & 0xFF), static_cast<int>(green >> 8 & 0xFF) - 30) << std::hex << darker;
    }
    const Bytes rgbProfile = cmykJpeg(JCS_CMYK, true, true, greenProfile(false));
    Picture picture;
    ASSERT_EQ(decodePicture(rgbProfile.data(), rgbProfile.size(), picture).status, Status::Ok);
    EXPECT_NEAR(static_cast<int>(picture.pixels[16 + 2] >> 16 & 0xFF), 0, 3);  // the cyan band, plainly
    EXPECT_NEAR(static_cast<int>(picture.pixels[0] & 0xFF), 255, 3);
}
#endif
#endif

}  // namespace
}  // namespace orlivane
