// WebP, TIFF and GIF: files made here by the libraries' own encoders (or byte by byte, for
// the hostile ones) read to the pixels they hold, through decodePicture, PictureFile and the
// batch tool; cut and hostile files refused with the library's words, quickly.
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

#ifdef ORLIVANE_HAVE_CODECS
#include <jpeglib.h>
#endif
#ifdef ORLIVANE_HAVE_LCMS
#include <lcms2.h>
#endif
#ifdef ORLIVANE_HAVE_HEIF
#include <libheif/heif.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#endif

#include "batch.h"
#include "bmp_fixture.h"
#include "hostile_files.h"
#include "more_codecs.h"
#include "orlivane/pictures.h"
#include "orlivane/saliency.h"
#include "streams.h"
#include "temp_dir.h"

namespace orlivane {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::handMadeTiff;
using test::heifGrid;
using test::kDataAt;

// Not square, so that a swap of width and height shows.
constexpr std::int32_t kWidth = 37, kHeight = 23;

// A picture of 64 colours, few enough for a GIF palette, in a pattern a flip or a shift changes.
std::vector<std::uint32_t> patternPixels() {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kWidth) * kHeight);
    for (std::int32_t y = 0; y < kHeight; ++y)
        for (std::int32_t x = 0; x < kWidth; ++x) {
            const std::uint32_t c = static_cast<std::uint32_t>(x * 7 + y * 3 + x * y) % 64;
            pixels[static_cast<std::size_t>(y) * kWidth + x] =
                ((c * 4) << 16) | ((255 - c * 3) << 8) | ((c * 37) & 0xFF);
        }
    return pixels;
}

[[maybe_unused]] Bytes rgbBytes(const std::vector<std::uint32_t>& pixels) {
    Bytes rgb;
    for (std::uint32_t p : pixels) {
        rgb.push_back(static_cast<std::uint8_t>(p >> 16));
        rgb.push_back(static_cast<std::uint8_t>(p >> 8));
        rgb.push_back(static_cast<std::uint8_t>(p));
    }
    return rgb;
}

std::vector<double> mapOf(const Picture& picture) {
    std::vector<double> map;
    EXPECT_EQ(computeSaliencyMap(picture.view(), map, true), Status::Ok);
    return map;
}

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

// Each hostile file is refused within 100 MB of address space, in a child (not under the
// address sanitizer, whose shadow memory takes more); how quickly is measured in bench/.
constexpr std::uint64_t kHostileRoom = std::uint64_t{100} << 20;

#if !defined(__SANITIZE_ADDRESS__)
// In a child with `room` more address space than it holds: exits 0 when the file is refused
// with `status`, 1 otherwise.
void decodeWithAddressSpace(std::uint64_t room, const Bytes& file, Status status) {
    std::ifstream statm("/proc/self/statm");
    unsigned long long pages = 0;
    statm >> pages;
    const rlim_t most = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + room;
    const rlimit limit{most, most};
    setrlimit(RLIMIT_AS, &limit);
    // The budget taken as ample, so that what is refused is refused by what the reader does.
    DecodeLimits ample;
    ample.memoryBytes = std::uint64_t{16} << 30;
    Picture picture;
    const Outcome outcome = decodePicture(file.data(), file.size(), picture, ample);
    std::fprintf(stderr, "%s\n", outcome.text().c_str());
    std::exit(outcome.status == status ? 0 : 1);
}

#endif

void expectRefusedInLittleMemory([[maybe_unused]] const Bytes& file, [[maybe_unused]] Status status) {
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_EXIT(decodeWithAddressSpace(kHostileRoom, file, status), ::testing::ExitedWithCode(0), "");
#endif
}

// Huge strips and tiles refused, 10 000 frames read as the first, huge tiles of a grid
// refused before one is decoded: each with the library's words, in 100 MB.
TEST(MoreFormats, HostileFilesAreHandledInLittleMemory) {
    for (const test::HostileFile& h : test::hostileFiles()) {
        SCOPED_TRACE(h.name);
        Picture picture;
        const Outcome outcome = decodePicture(h.file.data(), h.file.size(), picture);
        if (outcome.status == Status::NoCodec) continue;  // a build without its library
        const Status expected = h.format == PictureFormat::Tiff   ? Status::CorruptTiff
                                : h.format == PictureFormat::Heif ? Status::CorruptHeif
                                                                  : Status::Ok;
        EXPECT_EQ(outcome.status, expected);
        if (expected == Status::Ok) {
            EXPECT_EQ(std::make_pair(picture.width, picture.height), std::make_pair(37, 23));
        } else {
            EXPECT_FALSE(outcome.detail.empty());
            EXPECT_TRUE(picture.pixels.empty());
        }
        expectRefusedInLittleMemory(h.file, expected);
    }
}

#if !defined(__SANITIZE_ADDRESS__)
// 12000 x 12000 declared (576 MB of pixels, within the default limits) over a few bytes: the
// data is found missing before the picture is allocated, so 64 MB are room enough.
TEST(MoreFormats, LargePicturesOverNoDataTakeLittleMemory) {
    if (!hasPictureCodecs()) GTEST_SKIP();
    constexpr std::uint32_t kShort = 3, kLong = 4;
    std::vector<std::pair<Bytes, Status>> files;
    Picture probe;
    const Bytes none = handMadeTiff({}, 0);
    if (decodePicture(none.data(), none.size(), probe).status != Status::NoCodec) {
        for (std::uint32_t compression : {1u, 8u})
            files.push_back({handMadeTiff({{256, kLong, 12000},
                                           {257, kLong, 12000},
                                           {258, kShort, 8},
                                           {259, kShort, compression},
                                           {262, kShort, 2},
                                           {273, kLong, kDataAt},
                                           {277, kShort, 3},
                                           {278, kLong, 12000},
                                           {279, kLong, 432000000}},
                                          64),
                             Status::CorruptTiff});
    }
#ifdef ORLIVANE_HAVE_GIF
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 0xE0, 0x2E, 0xE0, 0x2E, 0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF};
    gif.insert(gif.end(), {',', 0, 0, 0, 0, 0xE0, 0x2E, 0xE0, 0x2E, 0, 8, 2, 0x4C});  // a frame cut short
    files.push_back({gif, Status::CorruptGif});
#endif
    for (const auto& [file, status] : files)
        EXPECT_EXIT(decodeWithAddressSpace(64u << 20, file, status), ::testing::ExitedWithCode(0), "") << file.size();
}
#endif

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
        const Outcome outcome = decodePicture(file->data(), file->size(), picture);
        ASSERT_EQ(outcome.status, Status::Ok) << outcome.detail;
        EXPECT_EQ(picture.pixels, pattern);
        expectRefusedInLittleMemory(*file, Status::Ok);  // read, in as little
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

[[maybe_unused]] std::vector<std::uint32_t> pixelsOf(const std::string& path) {
    Picture picture;
    EXPECT_EQ(loadPicture(path, picture).status, Status::Ok) << path;
    return picture.pixels;
}

#if defined(ORLIVANE_HAVE_WEBP) && defined(ORLIVANE_HAVE_TIFF)

// A WebP and a TIFF named to the batch tool: both mapped, the crop of the WebP written as WebP and
// that of the TIFF as PNG.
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
    for (const auto& [name, format] :
         {std::make_pair("in/a_crop.webp", PictureFormat::Webp), std::make_pair("in/b_crop.png", PictureFormat::Png)}) {
        SCOPED_TRACE(name);
        const Bytes crop = test::readFile(dir / name);
        EXPECT_EQ(detectFormat(crop.data(), crop.size()), format);
        std::int32_t w = 0, h = 0;
        ASSERT_EQ(probePicture(dir / name, w, h).status, Status::Ok);
        EXPECT_EQ(std::make_pair(w, h), std::make_pair(kWidth, kWidth / 2));  // as wide as it can be at 2:1
    }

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

// The batch tool's status, and its standard output then its standard error.
std::pair<int, std::string> batchRun(const std::vector<std::string>& args) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int status = static_cast<int>(runBatch(args, nullptr, out, err));
    const std::string said = test::readAll(out);
    return {status, said + test::readAll(err)};
}

#ifdef ORLIVANE_HAVE_WEBP
// Maps and overlays as lossless WebP hold the pixels the BMP ones do. A WebP picture's crop and
// thumbnail are WebP files carrying the run's note, which --skip-existing takes only whole
// and made with the same quality; a WebP at such a name without the note is the user's.
TEST(WebpOutput, MapsOverlaysCropsAndThumbnailsAsWebp) {
    if (!hasPictureCodecs()) GTEST_SKIP();
    test::TempDir dir;
    const std::vector<std::uint32_t> pattern = patternPixels();
    fs::create_directories(dir / "in");
    test::writeFile(dir / "in/a.bmp", test::makeBmp24(kWidth, kHeight, test::randomPixels(kWidth * kHeight, 5)));
    test::writeFile(dir / "in/w.webp", webpOf(pattern));
    ASSERT_EQ(batchRun({"-q", "--format", "bmp", "--overlay", "-o", dir / "bmp/", dir / "in"}).first, 0);
    const std::vector<std::string> asWebp = {"-q",  "--format",    "webp", "--overlay", "--crop",
                                             "3:2", "--thumbnail", "12x8", "-o",        dir / "webp/"};
    auto run = [&](std::vector<std::string> more) {
        std::vector<std::string> args = asWebp;
        args.insert(args.end(), more.begin(), more.end());
        args.push_back(dir / "in");
        return batchRun(args);
    };
    const auto first = run({});
    ASSERT_EQ(first.first, 0) << first.second;
    for (const char* base : {"a", "w"})
        for (const char* kind : {"_saliency", "_overlay"}) {
            const std::string name = std::string(base) + kind;
            SCOPED_TRACE(name);
            const Bytes file = test::readFile(dir / ("webp/" + name + ".webp"));
            EXPECT_EQ(detectFormat(file.data(), file.size()), PictureFormat::Webp);
            EXPECT_EQ(pixelsOf(dir / ("webp/" + name + ".webp")), pixelsOf(dir / ("bmp/" + name + ".bmp")));
        }
    const Bytes crop = test::readFile(dir / "webp/w_crop.webp");
    EXPECT_EQ(detectFormat(crop.data(), crop.size()), PictureFormat::Webp);
    std::int32_t w = 0, h = 0;
    ASSERT_EQ(probePicture(dir / "webp/w_thumb.webp", w, h).status, Status::Ok);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(12, 8));
    EXPECT_TRUE(fs::exists(dir / "webp/a_crop.png"));  // a BMP's crop is a PNG

    const auto skipped = run({"--skip-existing"});
    EXPECT_EQ(skipped.second.rfind("0 maps written, 0 failed, 2 skipped", 0), 0u) << skipped.second;
    const Bytes map = test::readFile(dir / "webp/w_saliency.webp");
    test::writeFile(dir / "webp/w_saliency.webp", Bytes(map.begin(), map.end() - 10));
    const auto cut = run({"--skip-existing"});
    EXPECT_EQ(cut.second.rfind("1 maps written, 0 failed, 1 skipped", 0), 0u) << cut.second;
    EXPECT_EQ(test::readFile(dir / "webp/w_saliency.webp"), map);
    // Another quality makes other pixels for the WebP's crop, none for the BMP's PNG.
    const auto requality = run({"--skip-existing", "--quality", "50"});
    EXPECT_EQ(requality.second.rfind("1 maps written, 0 failed, 1 skipped", 0), 0u) << requality.second;
    EXPECT_NE(test::readFile(dir / "webp/w_crop.webp"), crop);

    const Bytes own = webpOf(pattern);
    test::writeFile(dir / "webp/w_crop.webp", own);
    const auto refused = run({});
    EXPECT_EQ(refused.first, 1);
    EXPECT_NE(refused.second.find(dir / "webp/w_crop.webp" + ": not made by orlivane-batch: left as it is"),
              std::string::npos)
        << refused.second;
    EXPECT_EQ(test::readFile(dir / "webp/w_crop.webp"), own);
}
#endif

#ifdef ORLIVANE_HAVE_CODECS
// A 64 x 16 CMYK JPEG of four bands of ink, 16 pixels wide (a YCCK file subsamples by 2):
// none, cyan, magenta and yellow, and black at half. `inverted`: stored as Photoshop does, 255
// for no ink. `adobe`: with the APP14 marker, which libjpeg writes for CMYK unless told not to.
Bytes cmykJpeg(J_COLOR_SPACE stored, bool adobe, bool inverted, const Bytes& icc = {}) {
    static const std::uint8_t kInk[4][4] = {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 255, 255, 0}, {0, 0, 0, 128}};
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    jpeg_mem_dest(&cinfo, &buffer, &length);
    cinfo.image_width = 64;
    cinfo.image_height = 16;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, stored);
    jpeg_set_quality(&cinfo, 100, TRUE);
    cinfo.write_Adobe_marker = adobe ? TRUE : FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    if (!icc.empty()) jpeg_write_icc_profile(&cinfo, icc.data(), static_cast<unsigned>(icc.size()));
    std::vector<std::uint8_t> row(64 * 4);
    for (int x = 0; x < 64; ++x)
        for (int i = 0; i < 4; ++i)
            row[x * 4 + i] = static_cast<std::uint8_t>(inverted ? 255 - kInk[x / 16][i] : kInk[x / 16][i]);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes file(buffer, buffer + length);
    std::free(buffer);
    return file;
}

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

#ifdef ORLIVANE_HAVE_HEIF
heif_error appendHeif(heif_context*, const void* data, std::size_t size, void* file) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    static_cast<Bytes*>(file)->insert(static_cast<Bytes*>(file)->end(), bytes, bytes + size);
    return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// The pattern through libheif's encoder of this format, at its best quality; empty when this
// system's libheif has no such encoder.
Bytes heifOf(const std::vector<std::uint32_t>& pixels, heif_compression_format format) {
    if (!heif_have_encoder_for_format(format) || !heif_have_decoder_for_format(format)) return {};
#if defined(__SANITIZE_ADDRESS__)
    // x265 keeps a block of its own for good once it has encoded: the encoder's, not ours.
    struct Disabled {
        Disabled() { __lsan_disable(); }
        ~Disabled() { __lsan_enable(); }
    } disabled;
#endif
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_context_get_encoder_for_format(context, format, &encoder);
    heif_encoder_set_lossy_quality(encoder, 100);
    heif_image* image = nullptr;
    heif_image_create(kWidth, kHeight, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, kWidth, kHeight, 8);
    int stride = 0;
    std::uint8_t* rows = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (std::int32_t y = 0; y < kHeight; ++y)
        for (std::int32_t x = 0; x < kWidth; ++x) {
            const std::uint32_t p = pixels[static_cast<std::size_t>(y) * kWidth + x];
            std::uint8_t* out = rows + y * stride + 3 * x;
            out[0] = static_cast<std::uint8_t>(p >> 16);
            out[1] = static_cast<std::uint8_t>(p >> 8);
            out[2] = static_cast<std::uint8_t>(p);
        }
    heif_context_encode_image(context, image, encoder, nullptr, nullptr);
    Bytes file;
    heif_writer writer{1, appendHeif};
    heif_context_write(context, &writer, &file);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(context);
    return file;
}

// The primary picture decoded near the pixels it was made of, its map that of the same pixels
// as PNG; cut files and limits refused; a grid of huge tiles refused before a tile is decoded.
TEST(Heif, ReadsAndRefuses) {
    // Smooth, as lossy coding with halved chroma keeps it; not square, and not the same turned.
    std::vector<std::uint32_t> pattern(static_cast<std::size_t>(kWidth) * kHeight);
    for (std::int32_t y = 0; y < kHeight; ++y)
        for (std::int32_t x = 0; x < kWidth; ++x)
            pattern[static_cast<std::size_t>(y) * kWidth + x] =
                static_cast<std::uint32_t>((x * 6) << 16 | (y * 10) << 8 | (40 + (x + y) * 3));
    int made = 0;
    for (const auto format : {heif_compression_HEVC, heif_compression_AV1}) {
        const Bytes file = heifOf(pattern, format);
        if (file.empty()) continue;
        ++made;
        SCOPED_TRACE(format == heif_compression_HEVC ? "HEIC" : "AVIF");
        EXPECT_EQ(detectFormat(file.data(), file.size()), PictureFormat::Heif);
        Picture picture;
        const Outcome read = decodePicture(file.data(), file.size(), picture);
        ASSERT_EQ(read.status, Status::Ok) << read.detail;
        ASSERT_EQ(picture.width, kWidth);
        ASSERT_EQ(picture.height, kHeight);
        EXPECT_EQ(picture.format, PictureFormat::Heif);
        double error = 0;
        for (std::size_t i = 0; i < pattern.size(); ++i)
            for (int shift : {16, 8, 0})
                error += std::abs(static_cast<int>(picture.pixels[i] >> shift & 0xFF) -
                                  static_cast<int>(pattern[i] >> shift & 0xFF));
        EXPECT_LT(error / (3.0 * pattern.size()), 8.0);  // lossy, but the same picture
        if (hasPictureCodecs()) {
            std::vector<std::uint8_t> png;
            ASSERT_EQ(encodePng(picture.view(), PngChannels::Rgb, png).status, Status::Ok);
            Picture fromPng;
            ASSERT_EQ(decodePicture(png.data(), png.size(), fromPng).status, Status::Ok);
            EXPECT_EQ(mapOf(picture), mapOf(fromPng));
        }
        for (std::size_t keep : {file.size() / 2, file.size() - 10, std::size_t{40}}) {
            const Outcome cut = decodePicture(file.data(), keep, picture);
            EXPECT_EQ(cut.status, Status::CorruptHeif) << keep;
            EXPECT_FALSE(cut.detail.empty());
            EXPECT_TRUE(picture.pixels.empty());
        }
        DecodeLimits few;
        few.maxPixels = static_cast<std::uint64_t>(kWidth) * kHeight - 1;
        EXPECT_EQ(decodePicture(file.data(), file.size(), picture, few).status, Status::TooManyPixels);
    }
    if (made == 0) GTEST_SKIP() << "this libheif encodes neither HEVC nor AV1";
    for (const std::uint32_t side : {30000u, 4096u}) {  // both within the library's own default limit
        SCOPED_TRACE(side);
        const Bytes grid = heifGrid(side);
        ASSERT_EQ(detectFormat(grid.data(), grid.size()), PictureFormat::Heif);
        Picture picture;
        const Outcome outcome = decodePicture(grid.data(), grid.size(), picture);
        EXPECT_EQ(outcome.status, Status::CorruptHeif);
        EXPECT_NE(outcome.detail.find("limit"), std::string::npos) << outcome.detail;
        expectRefusedInLittleMemory(grid, Status::CorruptHeif);
    }
}
#endif

#ifdef ORLIVANE_HAVE_CODECS
// A folder of every format this build reads, walked by the batch tool, maps as a folder of
// the same pixels as PNG does: each file's pixels (as its reader gives them, lossy coders and
// CMYK included) written as PNG beside, and the two walks' maps compared.
TEST(MoreFormats, AFolderOfEveryFormatMapsAsTheSamePixelsAsPng) {
    if (!hasPictureCodecs()) GTEST_SKIP();
    test::TempDir dir;
    const std::vector<std::uint32_t> pattern = patternPixels();
    std::vector<std::pair<std::string, Bytes>> files;
    files.push_back({"bmp.bmp", test::makeBmp24(kWidth, kHeight, pattern)});
    std::vector<std::uint8_t> encoded;
    ASSERT_EQ(encodePng(viewOf(pattern, kWidth, kHeight), PngChannels::Rgb, encoded).status, Status::Ok);
    files.push_back({"png.png", encoded});
    ASSERT_EQ(encodeJpeg(viewOf(pattern, kWidth, kHeight), 80, encoded).status, Status::Ok);
    files.push_back({"jpeg.jpg", encoded});
    files.push_back({"cmyk.jpg", cmykJpeg(JCS_CMYK, true, true)});
#ifdef ORLIVANE_HAVE_WEBP
    files.push_back({"webp.webp", webpOf(pattern)});
#endif
#ifdef ORLIVANE_HAVE_TIFF
    files.push_back({"tiff.tif", rgbTiff(pattern, {})});
#endif
#ifdef ORLIVANE_HAVE_GIF
    files.push_back({"gif.gif", gifOf(pattern, false)});
#endif
#ifdef ORLIVANE_HAVE_HEIF
    for (const auto format : {heif_compression_HEVC, heif_compression_AV1}) {
        Bytes heif = heifOf(pattern, format);
        if (!heif.empty()) files.push_back({format == heif_compression_HEVC ? "heic.heic" : "avif.avif", heif});
    }
#endif
    fs::create_directories(dir / "all");
    fs::create_directories(dir / "png");
    for (const auto& [name, bytes] : files) {
        test::writeFile(dir / ("all/" + name), bytes);
        Picture picture;
        ASSERT_EQ(decodePicture(bytes.data(), bytes.size(), picture).status, Status::Ok) << name;
        ASSERT_EQ(encodePng(picture.view(), PngChannels::Rgb, encoded).status, Status::Ok);
        const std::string base = name.substr(0, name.find('.'));
        test::writeFile(dir / ("png/" + base + ".png"), encoded);
    }
    for (const char* folder : {"all", "png"}) {
        const auto run =
            batchRun({"-q", "--format", "png", "-o", dir / (std::string(folder) + "-maps/"), dir / folder});
        EXPECT_EQ(run.first, 0) << run.second;
        EXPECT_EQ(run.second.rfind(std::to_string(files.size()) + " maps written, 0 failed", 0), 0u) << run.second;
    }
    for (const auto& [name, bytes] : files) {
        const std::string map = name.substr(0, name.find('.')) + "_saliency.png";
        SCOPED_TRACE(map);
        const std::vector<std::uint32_t> fromAll = pixelsOf(dir / ("all-maps/" + map));
        EXPECT_FALSE(fromAll.empty());
        EXPECT_EQ(fromAll, pixelsOf(dir / ("png-maps/" + map)));
    }
}
#endif

}  // namespace
}  // namespace orlivane
