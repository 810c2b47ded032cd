// WebP, TIFF and GIF: files made here by the libraries' own encoders read to the pixels they
// hold, through decodePicture, PictureFile and the batch tool; cut files refused with the
// library's words. The hostile ones are format_limits_test's.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#ifdef ORLIVANE_HAVE_WEBP
#include <webp/encode.h>
#endif
#ifdef ORLIVANE_HAVE_TIFF
#include <tiffio.h>
#endif
#ifdef ORLIVANE_HAVE_GIF
#include <gif_lib.h>
#endif

#include "batch.h"
#include "bmp_fixture.h"
#include "format_pattern.h"
#include "more_codecs.h"
#include "orlivane/pictures.h"
#include "orlivane/saliency.h"
#include "temp_dir.h"

namespace orlivane {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using namespace test::pattern;  // the picture every format encodes

#ifdef ORLIVANE_HAVE_WEBP
Bytes webpOf(const std::vector<std::uint32_t>& pixels, bool alpha = false) {
    std::uint8_t* out = nullptr;
    std::size_t size = 0;
    if (alpha) {
        Bytes rgba;
        for (std::uint32_t p : pixels) {
            rgba.insert(rgba.end(), {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                                     static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(1 + p * 13 % 254)});
        }
        size = WebPEncodeLosslessRGBA(rgba.data(), kWidth, kHeight, kWidth * 4, &out);
    } else {
        const Bytes rgb = rgbBytes(pixels);
        size = WebPEncodeLosslessRGB(rgb.data(), kWidth, kHeight, kWidth * 3, &out);
    }
    Bytes file(out, out + size);
    WebPFree(out);
    return file;
}
#endif

#ifdef ORLIVANE_HAVE_TIFF
// A TIFF of kWidth x kHeight whose rows `row` fills, `samples` of `bits` each a pixel.
struct TiffKind {
    std::uint16_t samples = 3, bits = 8, format = SAMPLEFORMAT_UINT, photometric = PHOTOMETRIC_RGB;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint32_t rowsPerStrip = 5;
    bool tiled = false;
};

Bytes tiffOf(const TiffKind& k, const std::function<void(std::int32_t y, std::uint8_t* row)>& row) {
    test::TempDir dir;
    const std::string path = dir / "t.tif";
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, k.samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, k.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, k.format);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, k.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, k.compression);
    if (k.samples == 4) {
        const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    const std::size_t rowBytes = static_cast<std::size_t>(kWidth) * k.samples * k.bits / 8;
    if (k.tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
        const std::size_t pixelBytes = rowBytes / kWidth;
        std::vector<std::uint8_t> whole(rowBytes * kHeight);
        for (std::int32_t y = 0; y < kHeight; ++y) row(y, whole.data() + y * rowBytes);
        std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(tif)));
        for (std::int32_t ty = 0; ty < kHeight; ty += 16)
            for (std::int32_t tx = 0; tx < kWidth; tx += 16) {
                std::fill(tile.begin(), tile.end(), 0);
                for (std::int32_t y = ty; y < std::min(ty + 16, kHeight); ++y)
                    for (std::int32_t x = tx; x < std::min(tx + 16, kWidth); ++x)
                        std::memcpy(tile.data() + ((y - ty) * 16 + (x - tx)) * pixelBytes,
                                    whole.data() + y * rowBytes + x * pixelBytes, pixelBytes);
                TIFFWriteTile(tif, tile.data(), static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(ty), 0, 0);
            }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, k.rowsPerStrip);
        std::vector<std::uint8_t> line(rowBytes);
        for (std::int32_t y = 0; y < kHeight; ++y) {
            row(y, line.data());
            TIFFWriteScanline(tif, line.data(), static_cast<std::uint32_t>(y), 0);
        }
    }
    TIFFClose(tif);
    return test::readFile(path);
}

// The pattern as 8-bit RGB, or as 16-bit samples whose high byte is the pattern's.
Bytes rgbTiff(const std::vector<std::uint32_t>& pixels, TiffKind k) {
    return tiffOf(k, [&](std::int32_t y, std::uint8_t* out) {
        for (std::int32_t x = 0; x < kWidth; ++x) {
            const std::uint32_t p = pixels[static_cast<std::size_t>(y) * kWidth + x];
            const std::uint8_t c[4] = {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                                       static_cast<std::uint8_t>(p), 0x80};
            for (int s = 0; s < k.samples; ++s) {
                if (k.bits == 8) {
                    *out++ = c[s];
                } else {  // the low byte past the half, so that rounding would show
                    const std::uint16_t v = static_cast<std::uint16_t>(c[s] << 8 | 0xC1);
                    std::memcpy(out, &v, 2);
                    out += 2;
                }
            }
        }
    });
}
#endif

#ifdef ORLIVANE_HAVE_GIF
int appendBytes(GifFileType* gif, const GifByteType* bytes, int n) {
    auto* file = static_cast<Bytes*>(gif->UserData);
    file->insert(file->end(), bytes, bytes + n);
    return n;
}

// A GIF of the pattern (its 64 colours first in a palette of 128) on a screen `margin` larger
// each way, the frame at (margin, margin) and the background colour 127 around it.
Bytes gifOf(const std::vector<std::uint32_t>& pixels, bool interlaced, int margin = 0) {
    std::vector<std::uint32_t> palette;
    std::vector<GifPixelType> indices;
    for (std::uint32_t p : pixels) {
        auto at = std::find(palette.begin(), palette.end(), p);
        if (at == palette.end()) at = palette.insert(palette.end(), p);
        indices.push_back(static_cast<GifPixelType>(at - palette.begin()));
    }
    palette.resize(128, 0x123456);
    std::vector<GifColorType> colours;
    for (std::uint32_t p : palette)
        colours.push_back(
            {static_cast<GifByteType>(p >> 16), static_cast<GifByteType>(p >> 8), static_cast<GifByteType>(p)});
    Bytes file;
    int error = 0;
    GifFileType* gif = EGifOpen(&file, appendBytes, &error);
    ColorMapObject* map = GifMakeMapObject(128, colours.data());
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, kWidth + 2 * margin, kHeight + 2 * margin, 8, 127, map);
    EGifPutImageDesc(gif, margin, margin, kWidth, kHeight, interlaced, nullptr);
    // Interlaced rows go in pass order.
    std::vector<int> order;
    if (interlaced) {
        for (int start : {0, 4, 2, 1})
            for (int y = start; y < kHeight; y += start == 0 ? 8 : start == 4 ? 8 : start == 2 ? 4 : 2)
                order.push_back(y);
    } else {
        for (int y = 0; y < kHeight; ++y) order.push_back(y);
    }
    for (int y : order) EGifPutLine(gif, indices.data() + static_cast<std::size_t>(y) * kWidth, kWidth);
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return file;
}
#endif

struct Case {
    const char* name;
    std::function<Bytes()> make;
    PictureFormat format;
    std::vector<std::uint32_t> expected;  // the pattern, unless given
};

std::vector<Case> cases() {
    const std::vector<std::uint32_t> pattern = patternPixels();
    std::vector<Case> all;
#ifdef ORLIVANE_HAVE_WEBP
    all.push_back({"WebP lossless", [=] { return webpOf(pattern); }, PictureFormat::Webp, {}});
    all.push_back({"WebP with alpha", [=] { return webpOf(pattern, true); }, PictureFormat::Webp, {}});
#endif
#ifdef ORLIVANE_HAVE_TIFF
    all.push_back({"TIFF RGB 8", [=] { return rgbTiff(pattern, {}); }, PictureFormat::Tiff, {}});
    TiffKind lzw;
    lzw.compression = COMPRESSION_LZW;
    lzw.rowsPerStrip = 4;
    all.push_back({"TIFF RGB 8 LZW", [=] { return rgbTiff(pattern, lzw); }, PictureFormat::Tiff, {}});
    TiffKind tiled;
    tiled.tiled = true;
    tiled.compression = COMPRESSION_ADOBE_DEFLATE;
    all.push_back({"TIFF RGB 8 tiled", [=] { return rgbTiff(pattern, tiled); }, PictureFormat::Tiff, {}});
    TiffKind wide;
    wide.bits = 16;
    all.push_back({"TIFF RGB 16", [=] { return rgbTiff(pattern, wide); }, PictureFormat::Tiff, {}});
    TiffKind rgba;
    rgba.samples = 4;
    all.push_back({"TIFF RGBA 8", [=] { return rgbTiff(pattern, rgba); }, PictureFormat::Tiff, {}});
    TiffKind gray;
    gray.samples = 1;
    gray.photometric = PHOTOMETRIC_MINISBLACK;
    std::vector<std::uint32_t> grays;
    for (std::uint32_t p : pattern) grays.push_back((p >> 8 & 0xFF) * 0x010101u);
    all.push_back({"TIFF gray 8",
                   [=] {
                       return tiffOf(gray, [&](std::int32_t y, std::uint8_t* out) {
                           for (std::int32_t x = 0; x < kWidth; ++x)
                               out[x] = static_cast<std::uint8_t>(grays[y * kWidth + x]);
                       });
                   },
                   PictureFormat::Tiff, grays});
    TiffKind white = gray;
    white.photometric = PHOTOMETRIC_MINISWHITE;
    all.push_back({"TIFF gray 8 min-is-white",
                   [=] {
                       return tiffOf(white, [&](std::int32_t y, std::uint8_t* out) {
                           for (std::int32_t x = 0; x < kWidth; ++x)
                               out[x] = static_cast<std::uint8_t>(255 - (grays[y * kWidth + x] & 0xFF));
                       });
                   },
                   PictureFormat::Tiff, grays});
    TiffKind real = gray;
    real.bits = 32;
    real.format = SAMPLEFORMAT_IEEEFP;
    // Floats from 0 to 1, and past both ends (clamped).
    std::vector<std::uint32_t> reals;
    for (std::uint32_t p : grays) reals.push_back(p);
    reals[0] = 0;
    reals[1] = 0xFFFFFF;
    all.push_back({"TIFF gray float",
                   [=] {
                       return tiffOf(real, [&](std::int32_t y, std::uint8_t* out) {
                           for (std::int32_t x = 0; x < kWidth; ++x) {
                               float f = static_cast<float>((grays[y * kWidth + x] & 0xFF) * 256 + 0xC1) / 65535.0f;
                               if (y == 0 && x == 0) f = -3.0f;
                               if (y == 0 && x == 1) f = 7.5f;
                               std::memcpy(out + 4 * x, &f, 4);
                           }
                       });
                   },
                   PictureFormat::Tiff, reals});
#endif
#ifdef ORLIVANE_HAVE_GIF
    all.push_back({"GIF", [=] { return gifOf(pattern, false); }, PictureFormat::Gif, {}});
    all.push_back({"GIF interlaced", [=] { return gifOf(pattern, true); }, PictureFormat::Gif, {}});
#endif
    for (Case& c : all)
        if (c.expected.empty()) c.expected = pattern;
    return all;
}

// Each file reads to its pixels, and maps as the same pixels do as PNG.
TEST(MoreFormats, ReadToTheirPixelsAndMapAsPng) {
    const std::vector<Case> all = cases();
    if (all.empty()) GTEST_SKIP() << "built without the WebP, TIFF and GIF readers";
    test::TempDir dir;
    for (const Case& c : all) {
        SCOPED_TRACE(c.name);
        const Bytes file = c.make();
        EXPECT_EQ(detectFormat(file.data(), file.size()), c.format);
        Picture picture;
        const Outcome read = decodePicture(file.data(), file.size(), picture);
        ASSERT_EQ(read.status, Status::Ok) << read.detail;
        EXPECT_EQ(picture.width, kWidth);
        EXPECT_EQ(picture.height, kHeight);
        EXPECT_EQ(picture.format, c.format);
        EXPECT_EQ(picture.pixels, c.expected);
        // Through a file, as the batch tool and Python read.
        test::writeFile(dir / "p", file);
        Picture loaded;
        ASSERT_EQ(loadPicture(dir / "p", loaded).status, Status::Ok);
        EXPECT_EQ(loaded.pixels, c.expected);
        std::int32_t w = 0, h = 0;
        EXPECT_EQ(probePicture(dir / "p", w, h).status, Status::Ok);
        EXPECT_EQ(std::make_pair(w, h), std::make_pair(kWidth, kHeight));
        if (hasPictureCodecs()) {
            std::vector<std::uint8_t> png;
            ASSERT_EQ(encodePng(viewOf(c.expected, kWidth, kHeight), PngChannels::Rgb, png).status, Status::Ok);
            Picture fromPng;
            ASSERT_EQ(decodePicture(png.data(), png.size(), fromPng).status, Status::Ok);
            EXPECT_EQ(mapOf(picture), mapOf(fromPng));
        }
    }
}

// Cut files fail with the library's words; a pixel limit or a memory budget below the
// declared size refuses the file before it is decoded.
TEST(MoreFormats, CutFilesAndLimitsAreRefused) {
    const std::vector<Case> all = cases();
    if (all.empty()) GTEST_SKIP() << "built without the WebP, TIFF and GIF readers";
    for (const Case& c : all) {
        SCOPED_TRACE(c.name);
        const Bytes file = c.make();
        const Status corrupt = c.format == PictureFormat::Webp   ? Status::CorruptWebp
                               : c.format == PictureFormat::Tiff ? Status::CorruptTiff
                                                                 : Status::CorruptGif;
        for (std::size_t keep : {file.size() / 2, file.size() - 2, std::size_t{16}}) {
            SCOPED_TRACE(keep);
            Picture picture;
            const Outcome cut = decodePicture(file.data(), keep, picture);
            EXPECT_EQ(cut.status, corrupt);
            EXPECT_FALSE(cut.detail.empty());
            EXPECT_TRUE(picture.pixels.empty());
        }
        DecodeLimits few;
        few.maxPixels = static_cast<std::uint64_t>(kWidth) * kHeight - 1;
        Picture picture;
        EXPECT_EQ(decodePicture(file.data(), file.size(), picture, few).status, Status::TooManyPixels);
        few.maxPixels = static_cast<std::uint64_t>(kWidth) * kHeight;
        EXPECT_EQ(decodePicture(file.data(), file.size(), picture, few).status, Status::Ok);
        DecodeLimits small;
        small.memoryBytes = static_cast<std::uint64_t>(kWidth) * kHeight * 4;
        EXPECT_EQ(decodePicture(file.data(), file.size(), picture, small).status, Status::OutOfMemory);
        EXPECT_TRUE(picture.pixels.empty());
    }
}

TEST(MoreFormats, ToldByFirstBytesAndNamedByExtension) {
    const std::pair<const char*, PictureFormat> names[] = {{"a/b.webp", PictureFormat::Webp},
                                                           {"X.TIF", PictureFormat::Tiff},
                                                           {"x.tiff", PictureFormat::Tiff},
                                                           {"m.Gif", PictureFormat::Gif},
                                                           {"x.webp.txt", PictureFormat::Unknown}};
    for (const auto& [name, format] : names) EXPECT_EQ(formatOfName(name), format) << name;
    EXPECT_EQ(formatExtensions(PictureFormat::Tiff), (std::vector<std::string>{".tif", ".tiff"}));
    const std::pair<Bytes, PictureFormat> heads[] = {
        {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}, PictureFormat::Webp},
        {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, PictureFormat::Unknown},
        {{'I', 'I', 42, 0}, PictureFormat::Tiff},
        {{'M', 'M', 0, 42}, PictureFormat::Tiff},
        {{'I', 'I', 0, 42}, PictureFormat::Unknown},
        {{'G', 'I', 'F', '8', '9', 'a'}, PictureFormat::Gif},
        {{'G', 'I', 'F', '8', '8', 'a'}, PictureFormat::Unknown},
    };
    for (const auto& [head, format] : heads) EXPECT_EQ(detectFormat(head.data(), head.size()), format);
}

#ifdef ORLIVANE_HAVE_GIF
// The first frame is all that is read: 10 000 frames after it cost nothing, and neither do
// bytes after it that no reader could take for a frame.
TEST(MoreFormats, GifReadsItsFirstFrameAlone) {
    const std::vector<std::uint32_t> pattern = patternPixels();
    const Bytes one = gifOf(pattern, false);
    ASSERT_EQ(one.back(), ';');
    // The frame: from the image separator to the trailer.
    const std::size_t frameAt = 13 + 128 * 3;
    ASSERT_EQ(one[frameAt], ',');
    const Bytes frame(one.begin() + static_cast<long>(frameAt), one.end() - 1);
    Bytes many(one.begin(), one.end() - 1);
    for (int i = 1; i < 10000; ++i) test::append(many, frame);
    many.push_back(';');
    Bytes garbage(one.begin(), one.end() - 1);
    garbage.insert(garbage.end(), {',', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    for (const Bytes* file : {&many, &garbage}) {
        Picture picture;
        Outcome outcome;
        const double seconds = secondsOf([&] { outcome = decodePicture(file->data(), file->size(), picture); });
        ASSERT_EQ(outcome.status, Status::Ok) << outcome.detail;
        EXPECT_EQ(picture.pixels, pattern);
        EXPECT_LT(seconds, 1.0);
    }
    // A frame inside a larger screen: the background colour around it.
    const Bytes framed = gifOf(pattern, true, 2);
    Picture picture;
    ASSERT_EQ(decodePicture(framed.data(), framed.size(), picture).status, Status::Ok);
    ASSERT_EQ(picture.width, kWidth + 4);
    ASSERT_EQ(picture.height, kHeight + 4);
    const std::uint32_t background = 0x123456;
    for (std::int32_t y = 0; y < picture.height; ++y)
        for (std::int32_t x = 0; x < picture.width; ++x) {
            const bool inside = x >= 2 && y >= 2 && x < kWidth + 2 && y < kHeight + 2;
            const std::uint32_t want =
                inside ? pattern[static_cast<std::size_t>(y - 2) * kWidth + (x - 2)] : background;
            ASSERT_EQ(picture.pixels[static_cast<std::size_t>(y) * picture.width + x], want) << x << "," << y;
        }
    // A file with a screen and no frame.
    Bytes empty(one.begin(), one.begin() + static_cast<long>(frameAt));
    empty.push_back(';');
    EXPECT_EQ(decodePicture(empty.data(), empty.size(), picture).status, Status::CorruptGif);
}
#endif

#if defined(ORLIVANE_HAVE_WEBP) && defined(ORLIVANE_HAVE_TIFF)
std::vector<std::uint32_t> pixelsOf(const std::string& path) {
    Picture picture;
    EXPECT_EQ(loadPicture(path, picture).status, Status::Ok) << path;
    return picture.pixels;
}

// A WebP and a TIFF named to the batch tool: both mapped, and the crop of the WebP written as PNG.
TEST(MoreFormats, BatchMapsWebpAndTiff) {
    if (!hasPictureCodecs()) GTEST_SKIP();
    test::TempDir dir;
    fs::create_directories(dir / "in");
    const std::vector<std::uint32_t> pattern = patternPixels();
    test::writeFile(dir / "in/a.webp", webpOf(pattern));
    test::writeFile(dir / "in/b.tif", rgbTiff(pattern, {}));
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const auto status = runBatch({"-q", "--crop", "2:1", dir / "in/a.webp", dir / "in/b.tif"}, in, out, err);
    std::rewind(out);
    char text[512] = {};
    const std::size_t got = std::fread(text, 1, sizeof text - 1, out);
    std::rewind(err);
    char errors[2048] = {};
    const std::size_t errs = std::fread(errors, 1, sizeof errors - 1, err);
    std::fclose(in);
    std::fclose(out);
    std::fclose(err);
    EXPECT_EQ(static_cast<int>(status), 0) << std::string(errors, errs);
    EXPECT_NE(std::string(text, got).find("2 maps written, 0 failed"), std::string::npos) << std::string(text, got);
    Picture picture;
    picture.pixels = pattern;
    picture.width = kWidth;
    picture.height = kHeight;
    std::vector<double> map = mapOf(picture);
    std::vector<std::uint32_t> gray(map.size());
    mapToGray(map.data(), map.size(), gray.data());
    EXPECT_EQ(pixelsOf(dir / "in/a_saliency.png"), gray);  // their maps are PNG files
    EXPECT_EQ(pixelsOf(dir / "in/b_saliency.png"), gray);
    const Bytes crop = test::readFile(dir / "in/a_crop.png");
    EXPECT_EQ(detectFormat(crop.data(), crop.size()), PictureFormat::Png);
    std::int32_t w = 0, h = 0;
    ASSERT_EQ(probePicture(dir / "in/a_crop.png", w, h).status, Status::Ok);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(kWidth, kWidth / 2));  // as wide as it can be at 2:1

    // A folder walk takes them by their names as it takes BMP, PNG and JPEG files.
    fs::create_directories(dir / "fresh");
    test::writeFile(dir / "fresh/a.webp", webpOf(pattern));
    test::writeFile(dir / "fresh/b.tif", rgbTiff(pattern, {}));
    std::FILE* walkOut = std::tmpfile();
    std::FILE* walkErr = std::tmpfile();
    const auto walked = runBatch({"-q", "-o", dir / "walked/", dir / "fresh"}, nullptr, walkOut, walkErr);
    std::rewind(walkOut);
    const std::size_t walkedBytes = std::fread(text, 1, sizeof text - 1, walkOut);
    std::fclose(walkOut);
    std::fclose(walkErr);
    EXPECT_EQ(static_cast<int>(walked), 0);
    EXPECT_EQ(std::string(text, walkedBytes).rfind("2 maps written, 0 failed", 0), 0u)
        << std::string(text, walkedBytes);
    EXPECT_EQ(pixelsOf(dir / "walked/a_saliency.png"), gray);
    EXPECT_EQ(pixelsOf(dir / "walked/b_saliency.png"), gray);
}
#endif

}  // namespace
}  // namespace orlivane
