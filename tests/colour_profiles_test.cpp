// Pictures that carry an ICC profile: each reader converts them to sRGB before their map, and
// one without a profile or with an sRGB one keeps its stored pixels, bit for bit. The files
// are made here by the libraries' own encoders, each with and without its profile.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#ifdef ORLIVANE_HAVE_LCMS
#include <lcms2.h>
#endif
#ifdef ORLIVANE_HAVE_CODECS
#include <jpeglib.h>
#include <spng.h>
#endif
#ifdef ORLIVANE_HAVE_WEBP
#include <webp/encode.h>
#include <webp/mux.h>
#endif
#ifdef ORLIVANE_HAVE_TIFF
#include <tiffio.h>
#endif
#ifdef ORLIVANE_HAVE_HEIF
#include <libheif/heif.h>
#endif

#include "batch.h"
#include "bmp_fixture.h"
#include "colour_profile.h"
#include "format_fixtures.h"
#include "orlivane/pictures.h"
#include "orlivane/saliency.h"
#include "temp_dir.h"

namespace orlivane {
namespace {

using test::Bytes;

#ifdef ORLIVANE_HAVE_LCMS

// Not square, odd sides (a 4:2:0 coder pads them).
constexpr std::int32_t kWidth = 29, kHeight = 17;

// Mid-tones of every hue, where a wider gamut's colours move most, and a gray ramp.
std::vector<std::uint32_t> colourPixels(bool gray) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kWidth) * kHeight);
    for (std::int32_t y = 0; y < kHeight; ++y)
        for (std::int32_t x = 0; x < kWidth; ++x) {
            const std::uint32_t r = static_cast<std::uint32_t>(40 + x * 7) & 0xFF;
            const std::uint32_t g = static_cast<std::uint32_t>(30 + y * 12 + x) & 0xFF;
            const std::uint32_t b = static_cast<std::uint32_t>(200 - x * 3 - y * 5) & 0xFF;
            pixels[static_cast<std::size_t>(y) * kWidth + x] = gray ? g * 0x010101u : (r << 16) | (g << 8) | b;
        }
    return pixels;
}

Bytes saved(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

const cmsCIExyY kD65 = {0.3127, 0.3290, 1.0};

// An RGB profile of these primaries, white D65, all three curves `curve`.
Bytes rgbProfile(const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve) {
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&kD65, &primaries, curves);
    cmsFreeToneCurve(curve);
    return saved(profile);
}

const cmsCIExyYTRIPLE kSrgbPrimaries = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
const cmsCIExyYTRIPLE kAdobePrimaries = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
const cmsCIExyYTRIPLE kP3Primaries = {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};

cmsToneCurve* srgbCurve() {
    const double parameters[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(nullptr, 4, parameters);
}

// sRGB's curve as a table of 1024 entries, as cameras' profiles carry it.
cmsToneCurve* tabulatedSrgbCurve() {
    cmsToneCurve* exact = srgbCurve();
    std::vector<cmsUInt16Number> table(1024);
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = cmsEvalToneCurve16(exact, static_cast<cmsUInt16Number>(i * 65535 / (table.size() - 1)));
    cmsFreeToneCurve(exact);
    return cmsBuildTabulatedToneCurve16(nullptr, static_cast<cmsUInt32Number>(table.size()), table.data());
}

struct ProfileCase {
    const char* name;
    Bytes icc;          // empty: no profile
    bool converted;     // else the stored pixels stand
    bool gray = false;  // a gray profile, for a gray picture
};

std::vector<ProfileCase> profileCases() {
    std::vector<ProfileCase> all;
    all.push_back({"no profile", {}, false});
    all.push_back({"Little CMS's sRGB", saved(cmsCreate_sRGBProfile()), false});
    all.push_back({"sRGB with tabulated curves", rgbProfile(kSrgbPrimaries, tabulatedSrgbCurve()), false});
    all.push_back({"Adobe RGB (1998)", rgbProfile(kAdobePrimaries, cmsBuildGamma(nullptr, 563.0 / 256)), true});
    all.push_back({"Display P3", rgbProfile(kP3Primaries, srgbCurve()), true});
    // sRGB's primaries alone do not make sRGB: a plain gamma of 2.2 darkens the shadows.
    all.push_back({"sRGB primaries, gamma 2.2", rgbProfile(kSrgbPrimaries, cmsBuildGamma(nullptr, 2.2)), true});
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
    cmsCIExyY d50;
    cmsWhitePointFromTemp(&d50, 5003);
    all.push_back({"gray, gamma 1.8", saved(cmsCreateGrayProfile(&d50, gamma)), true, true});
    cmsFreeToneCurve(gamma);
    return all;
}

// The pixels as Little CMS converts them on its own, to compare with.
std::vector<std::uint32_t> throughProfile(const std::vector<std::uint32_t>& pixels, const Bytes& icc, bool gray) {
    cmsHPROFILE in = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    cmsHPROFILE out = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(in, gray ? TYPE_GRAY_8 : TYPE_RGB_8, out, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    std::vector<std::uint32_t> converted;
    for (const std::uint32_t p : pixels) {
        const std::uint8_t from[3] = {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                                      static_cast<std::uint8_t>(p)};
        std::uint8_t to[3];
        cmsDoTransform(t, gray ? from + 2 : from, to, 1);
        converted.push_back(std::uint32_t{to[0]} << 16 | std::uint32_t{to[1]} << 8 | to[2]);
    }
    cmsDeleteTransform(t);
    cmsCloseProfile(out);
    cmsCloseProfile(in);
    return converted;
}

Bytes rgbBytes(const std::vector<std::uint32_t>& pixels) {
    Bytes rgb;
    for (const std::uint32_t p : pixels)
        rgb.insert(rgb.end(), {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                               static_cast<std::uint8_t>(p)});
    return rgb;
}

// A format's file of the pixels, with the profile when not empty.
struct FormatCase {
    const char* name;
    std::function<Bytes(const std::vector<std::uint32_t>& pixels, bool gray, const Bytes& icc)> make;
};

#ifdef ORLIVANE_HAVE_CODECS
Bytes pngOf(const std::vector<std::uint32_t>& pixels, bool gray, const Bytes& icc) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = kWidth;
    ihdr.height = kHeight;
    ihdr.bit_depth = 8;
    ihdr.color_type = gray ? SPNG_COLOR_TYPE_GRAYSCALE : SPNG_COLOR_TYPE_TRUECOLOR;
    spng_set_ihdr(ctx, &ihdr);
    if (!icc.empty()) {
        spng_iccp iccp{};
        std::strcpy(iccp.profile_name, "made here");
        iccp.profile_len = icc.size();
        iccp.profile = const_cast<char*>(reinterpret_cast<const char*>(icc.data()));
        spng_set_iccp(ctx, &iccp);
    }
    Bytes samples = rgbBytes(pixels);
    if (gray) {
        Bytes g;
        for (std::size_t i = 2; i < samples.size(); i += 3) g.push_back(samples[i]);
        samples = g;
    }
    spng_encode_image(ctx, samples.data(), samples.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    std::size_t size = 0;
    int error = 0;
    auto* out = static_cast<std::uint8_t*>(spng_get_png_buffer(ctx, &size, &error));
    Bytes file(out, out + size);
    std::free(out);
    spng_ctx_free(ctx);
    return file;
}

Bytes jpegOf(const std::vector<std::uint32_t>& pixels, bool gray, const Bytes& icc) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = kWidth;
    cinfo.image_height = kHeight;
    cinfo.input_components = gray ? 1 : 3;
    cinfo.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    if (!icc.empty()) jpeg_write_icc_profile(&cinfo, icc.data(), static_cast<unsigned>(icc.size()));
    const Bytes rgb = rgbBytes(pixels);
    for (std::int32_t y = 0; y < kHeight; ++y) {
        Bytes row(rgb.begin() + y * kWidth * 3, rgb.begin() + (y + 1) * kWidth * 3);
        if (gray) {
            Bytes g;
            for (std::size_t i = 2; i < row.size(); i += 3) g.push_back(row[i]);
            row = g;
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    Bytes file(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return file;
}
#endif

#ifdef ORLIVANE_HAVE_WEBP
Bytes webpOf(const std::vector<std::uint32_t>& pixels, bool, const Bytes& icc) {
    const Bytes rgb = rgbBytes(pixels);
    std::uint8_t* out = nullptr;
    const std::size_t size = WebPEncodeLosslessRGB(rgb.data(), kWidth, kHeight, kWidth * 3, &out);
    Bytes file(out, out + size);
    WebPFree(out);
    if (icc.empty()) return file;
    const WebPData plain{file.data(), file.size()};
    WebPMux* mux = WebPMuxCreate(&plain, 1);
    const WebPData profile{icc.data(), icc.size()};
    WebPMuxSetChunk(mux, "ICCP", &profile, 1);
    WebPData assembled;
    WebPDataInit(&assembled);
    WebPMuxAssemble(mux, &assembled);
    Bytes withProfile(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    return withProfile;
}
#endif

#ifdef ORLIVANE_HAVE_TIFF
Bytes tiffOf(const std::vector<std::uint32_t>& pixels, bool gray, const Bytes& icc) {
    test::TempDir dir;
    const std::string path = dir / "t.tif";
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, gray ? 1 : 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, gray ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4);
    if (!icc.empty()) TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc.size()), icc.data());
    const Bytes rgb = rgbBytes(pixels);
    for (std::int32_t y = 0; y < kHeight; ++y) {
        Bytes row(rgb.begin() + y * kWidth * 3, rgb.begin() + (y + 1) * kWidth * 3);
        if (gray) {
            Bytes g;
            for (std::size_t i = 2; i < row.size(); i += 3) g.push_back(row[i]);
            row = g;
        }
        TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0);
    }
    TIFFClose(tif);
    return test::readFile(path);
}
#endif

#ifdef ORLIVANE_HAVE_HEIF
// Empty where this system's libheif has no HEVC encoder.
Bytes heifOf(const std::vector<std::uint32_t>& pixels, bool, const Bytes& icc) {
    test::HeifSettings settings;
    settings.quality = 90;
    settings.icc = icc;
    return test::heifFile(pixels, kWidth, kHeight, settings);
}
#endif

std::vector<FormatCase> formatCases() {
    std::vector<FormatCase> all;
#ifdef ORLIVANE_HAVE_CODECS
    all.push_back({"PNG", pngOf});
    all.push_back({"JPEG", jpegOf});
#endif
#ifdef ORLIVANE_HAVE_WEBP
    all.push_back({"WebP", webpOf});
#endif
#ifdef ORLIVANE_HAVE_TIFF
    all.push_back({"TIFF", tiffOf});
#endif
#ifdef ORLIVANE_HAVE_HEIF
    all.push_back({"HEIF", heifOf});
#endif
    return all;
}

std::vector<double> mapOf(const Picture& picture) {
    std::vector<double> map;
    EXPECT_EQ(computeSaliencyMap(picture.view(), map, true), Status::Ok);
    return map;
}

// Per format and profile: the file decodes to the pixels of its profile-less twin (the same
// coder, the same pixels) where the profile is absent or sRGB's, and to those pixels through
// the profile otherwise; its map is that of the converted pixels, as PNG.
TEST(ColourProfiles, PicturesAreConvertedToSrgbBeforeTheirMap) {
    const std::vector<FormatCase> formats = formatCases();
    if (formats.empty()) GTEST_SKIP() << "built without the readers that carry profiles";
    const std::vector<ProfileCase> profiles = profileCases();
    for (const FormatCase& f : formats)
        for (const ProfileCase& p : profiles) {
            // Gray pictures where the format stores them (WebP and HEIF store colour alone).
            const bool grayFile =
                std::string(f.name) == "PNG" || std::string(f.name) == "JPEG" || std::string(f.name) == "TIFF";
            if (p.gray && !grayFile) continue;
            SCOPED_TRACE(std::string(f.name) + ", " + p.name);
            const std::vector<std::uint32_t> pixels = colourPixels(p.gray);
            const Bytes plain = f.make(pixels, p.gray, {});
            if (plain.empty()) continue;  // no encoder on this system
            const Bytes profiled = f.make(pixels, p.gray, p.icc);
            Picture stored, read;
            ASSERT_EQ(decodePicture(plain.data(), plain.size(), stored).status, Status::Ok);
            const Outcome outcome = decodePicture(profiled.data(), profiled.size(), read);
            ASSERT_EQ(outcome.status, Status::Ok) << outcome.detail;
            ASSERT_EQ(read.width, kWidth);
            ASSERT_EQ(read.height, kHeight);
            if (!p.converted) {
                EXPECT_EQ(read.pixels, stored.pixels);
                EXPECT_EQ(mapOf(read), mapOf(stored));
                continue;
            }
            const std::vector<std::uint32_t> expected = throughProfile(stored.pixels, p.icc, p.gray);
            EXPECT_EQ(read.pixels, expected);
            std::size_t moved = 0;
            for (std::size_t i = 0; i < expected.size(); ++i) moved += expected[i] != stored.pixels[i];
            EXPECT_GT(moved, expected.size() / 2);  // a profile that changes nothing would test nothing
            std::vector<std::uint8_t> png;
            ASSERT_EQ(encodePng(viewOf(expected, kWidth, kHeight), PngChannels::Rgb, png).status, Status::Ok);
            Picture fromPng;
            ASSERT_EQ(decodePicture(png.data(), png.size(), fromPng).status, Status::Ok);
            EXPECT_EQ(mapOf(read), mapOf(fromPng));
        }
}

TEST(ColourProfiles, SrgbIsToldByPrimariesAndCurves) {
    for (const ProfileCase& p : profileCases()) {
        if (p.icc.empty()) continue;
        EXPECT_EQ(decoders::isSrgbProfile(p.icc.data(), p.icc.size()), !p.converted) << p.name;
    }
    const Bytes broken = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'I', 'C', 'C'};
    EXPECT_FALSE(decoders::isSrgbProfile(broken.data(), broken.size()));
    // A profile that cannot be read leaves the pixels as stored, as no profile does.
    Picture picture;
    picture.width = 2;
    picture.height = 1;
    picture.pixels = {0x123456u, 0xABCDEFu};
    EXPECT_EQ(decoders::convertToSrgb(picture, broken.data(), broken.size()), Status::Ok);
    EXPECT_EQ(picture.pixels, (std::vector<std::uint32_t>{0x123456u, 0xABCDEFu}));
    // A gray profile on a picture in colour would take its blue for gray: it is not applied.
    const Bytes gray = profileCases().back().icc;
    EXPECT_EQ(decoders::convertToSrgb(picture, gray.data(), gray.size()), Status::Ok);
    EXPECT_EQ(picture.pixels, (std::vector<std::uint32_t>{0x123456u, 0xABCDEFu}));
}

#ifdef ORLIVANE_HAVE_CODECS
double meanDifference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        for (int shift : {0, 8, 16})
            sum += std::abs(static_cast<int>(a[i] >> shift & 0xFF) - static_cast<int>(b[i] >> shift & 0xFF));
    return sum / (3.0 * static_cast<double>(a.size()));
}

// A crop (the whole picture, by its size) and a thumbnail (resampled) of an Adobe RGB
// photograph hold its pixels in sRGB, as the map saw them, and carry no profile: shown
// anywhere, they look like the photograph shown through its profile.
TEST(ColourProfiles, CropsAndThumbnailsAreInSrgb) {
    test::TempDir dir;
    const Bytes adobe = rgbProfile(kAdobePrimaries, cmsBuildGamma(nullptr, 563.0 / 256));
    const std::vector<std::uint32_t> pixels = colourPixels(false);
    const std::vector<std::uint32_t> shown = throughProfile(pixels, adobe, false);
    ASSERT_GT(meanDifference(shown, pixels), 6.0) << meanDifference(shown, pixels);
    std::filesystem::create_directories(dir / "in");
    test::writeFile(dir / "in/png.png", pngOf(pixels, false, adobe));
    test::writeFile(dir / "in/jpeg.jpg", jpegOf(pixels, false, adobe));
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    EXPECT_EQ(static_cast<int>(
                  runBatch({"-q", "--no-map", "--crop", size, "--thumbnail", size, dir / "in"}, nullptr, out, err)),
              0);
    std::fclose(out);
    std::fclose(err);
    for (const char* name : {"in/png_crop.png", "in/png_thumb.png", "in/jpeg_crop.jpg", "in/jpeg_thumb.jpg"}) {
        SCOPED_TRACE(name);
        const Bytes file = test::readFile(dir / name);
        Picture cut;
        ASSERT_EQ(decodePicture(file.data(), file.size(), cut).status, Status::Ok);
        ASSERT_EQ(cut.pixels.size(), shown.size());
        const bool png = std::string(name).find(".png") != std::string::npos;
        // Lossless and not resampled, the crop of the PNG is its converted pixels exactly.
        if (std::string(name) == "in/png_crop.png") {
            EXPECT_EQ(cut.pixels, shown);
        }
        EXPECT_LT(meanDifference(cut.pixels, shown), png ? 1.5 : 3.0);
        const std::string text(file.begin(), file.end());
        EXPECT_EQ(text.find(png ? "iCCP" : "ICC_PROFILE"), std::string::npos);
    }
}
#endif

#endif  // ORLIVANE_HAVE_LCMS

}  // namespace
}  // namespace orlivane
