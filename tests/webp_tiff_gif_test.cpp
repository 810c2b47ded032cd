// WebP, TIFF and GIF files made by their libraries' own encoders read to the pixels they
// hold, through decodePicture, PictureFile and probePicture; cut files refused with the
// library's words; GIF's first frame alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "format_fixtures.h"
#include "orlivane/pictures.h"
#include "temp_dir.h"

namespace orlivane {
namespace {

using test::expectRefusedInLittleMemory;
using test::kHeight;
using test::kWidth;
using test::mapOf;
using test::patternPixels;
#ifdef ORLIVANE_HAVE_WEBP
using test::webpOf;
#endif
#ifdef ORLIVANE_HAVE_TIFF
using test::TiffKind;
#endif
#ifdef ORLIVANE_HAVE_TIFF
using test::tiffOf;
#endif
#ifdef ORLIVANE_HAVE_TIFF
using test::rgbTiff;
#endif
#ifdef ORLIVANE_HAVE_GIF
using test::gifOf;
#endif
using test::Bytes;

// One file to test. make encodes it only when a test asks, so building the list costs no encoding.
struct Case {
    const char* name;
    std::function<Bytes()> make;
    PictureFormat format;
    std::vector<std::uint32_t> expected;  // the pattern, unless given
};

// The files for the readers this build has; the list is empty when it has none, and the tests then
// skip. The lambdas capture by copy because they run after this function's locals are gone.
std::vector<Case> cases() {
    const std::vector<std::uint32_t> pattern = patternPixels();
    std::vector<Case> all;
#ifdef ORLIVANE_HAVE_WEBP
    all.push_back({"WebP lossless", [=] { return webpOf(pattern); }, PictureFormat::Webp, {}});
    // Expects the same pattern as the file without alpha: the alpha channel must not change the
    // colours read.
    all.push_back({"WebP with alpha", [=] { return webpOf(pattern, true); }, PictureFormat::Webp, {}});
#endif
#ifdef ORLIVANE_HAVE_TIFF
    all.push_back({"TIFF RGB 8", [=] { return rgbTiff(pattern, {}); }, PictureFormat::Tiff, {}});
    TiffKind lzw;
    lzw.compression = COMPRESSION_LZW;
    // Strips of four rows make the reader join rows from strip to strip.
    lzw.rowsPerStrip = 4;
    all.push_back({"TIFF RGB 8 LZW", [=] { return rgbTiff(pattern, lzw); }, PictureFormat::Tiff, {}});
    // Tiles store the pixels block by block, not row by row, so this takes another path to the
    // same pattern.
    TiffKind tiled;
    tiled.tiled = true;
    tiled.compression = COMPRESSION_ADOBE_DEFLATE;
    all.push_back({"TIFF RGB 8 tiled", [=] { return rgbTiff(pattern, tiled); }, PictureFormat::Tiff, {}});
    TiffKind wide;
    // Samples of 16 bits must come back as the pattern's 8-bit values.
    wide.bits = 16;
    all.push_back({"TIFF RGB 16", [=] { return rgbTiff(pattern, wide); }, PictureFormat::Tiff, {}});
    TiffKind rgba;
    rgba.samples = 4;
    all.push_back({"TIFF RGBA 8", [=] { return rgbTiff(pattern, rgba); }, PictureFormat::Tiff, {}});
    TiffKind gray;
    gray.samples = 1;
    gray.photometric = PHOTOMETRIC_MINISBLACK;
    std::vector<std::uint32_t> grays;
    // Takes the green byte as the gray level and repeats it in all three channels: 0x123456 gives
    // 0x34, then 0x343434.
    for (std::uint32_t p : pattern) grays.push_back((p >> 8 & 0xFF) * 0x010101u);
    all.push_back({"TIFF gray 8",
                   [=] {
                       return tiffOf(gray, [&](std::int32_t y, std::uint8_t* out) {
                           for (std::int32_t x = 0; x < kWidth; ++x)
                               out[x] = static_cast<std::uint8_t>(grays[y * kWidth + x]);
                       });
                   },
                   PictureFormat::Tiff, grays});
    // Differs from gray in the photometric tag alone, so both must read to the same pixels.
    TiffKind white = gray;
    white.photometric = PHOTOMETRIC_MINISWHITE;
    all.push_back({"TIFF gray 8 min-is-white",
                   [=] {
                       // In this kind 0 is white, so the levels are stored inverted: 52 is written
                       // as 203 and must read back as 52.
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
    // The same grays but for the first two pixels, which the writer below puts out of range: -3
    // must read as black and 7.5 as white.
    for (std::uint32_t p : grays) reals.push_back(p);
    reals[0] = 0;
    reals[1] = 0xFFFFFF;
    all.push_back({"TIFF gray float",
                   [=] {
                       return tiffOf(real, [&](std::int32_t y, std::uint8_t* out) {
                           for (std::int32_t x = 0; x < kWidth; ++x) {
                               // A 16-bit value with the level as its high byte, scaled to 0..1.
                               // Level 52 gives 13505 / 65535; times 255 that is 52.55, which
                               // rounding would make 53. Level 200 gives 51393 / 65535; times 255
                               // that is 199.97, which truncating would make 199. The expected
                               // levels are thus the high byte of the 16-bit value, not a direct
                               // scaling to 255.
                               float f = static_cast<float>((grays[y * kWidth + x] & 0xFF) * 256 + 0xC1) / 65535.0f;
                               if (y == 0 && x == 0) f = -3.0f;
                               if (y == 0 && x == 1) f = 7.5f;
                               // Copies the float's bytes in the machine's own order; out is a
                               // byte pointer and need not be aligned for a float.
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
    // An empty list stands for the pattern, so a case must never mean to expect no pixels.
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
        // Detection sees the bytes alone, with no name to go by.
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
        // The name p has no extension, so nothing in it tells the format.
        ASSERT_EQ(loadPicture(dir / "p", loaded).status, Status::Ok);
        EXPECT_EQ(loaded.pixels, c.expected);
        // Starting from 0 makes a probe that leaves the sizes unset fail the comparison below.
        std::int32_t w = 0, h = 0;
        EXPECT_EQ(probePicture(dir / "p", w, h).status, Status::Ok);
        EXPECT_EQ(std::make_pair(w, h), std::make_pair(kWidth, kHeight));
        // The PNG is made from the expected pixels, not from the decoded ones, so the map
        // comparison does not lean on the reader under test.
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
        // Whatever is neither WebP nor TIFF counts as GIF here: a new format in cases needs its
        // own branch.
        const Status corrupt = c.format == PictureFormat::Webp   ? Status::CorruptWebp
                               : c.format == PictureFormat::Tiff ? Status::CorruptTiff
                                                                 : Status::CorruptGif;
        // Cuts at three depths. Sixteen bytes still hold the signature, so the error is the
        // format's own and not an unknown format. In a GIF the last two bytes are the empty block
        // that ends the pixel data and the trailer, so even that cut reaches into the frame.
        for (std::size_t keep : {file.size() / 2, file.size() - 2, std::size_t{16}}) {
            SCOPED_TRACE(keep);
            Picture picture;
            const Outcome cut = decodePicture(file.data(), keep, picture);
            EXPECT_EQ(cut.status, corrupt);
            EXPECT_FALSE(cut.detail.empty());
            EXPECT_TRUE(picture.pixels.empty());
        }
        DecodeLimits few;
        // One pixel under the picture's count is refused and the exact count, further down, is
        // accepted: the limit is inclusive.
        few.maxPixels = static_cast<std::uint64_t>(kWidth) * kHeight - 1;
        Picture picture;
        EXPECT_EQ(decodePicture(file.data(), file.size(), picture, few).status, Status::TooManyPixels);
        few.maxPixels = static_cast<std::uint64_t>(kWidth) * kHeight;
        EXPECT_EQ(decodePicture(file.data(), file.size(), picture, few).status, Status::Ok);
        DecodeLimits small;
        // Room for the pixels at 4 bytes each and nothing more, which is too little since decoding
        // needs working memory as well.
        small.memoryBytes = static_cast<std::uint64_t>(kWidth) * kHeight * 4;
        EXPECT_EQ(decodePicture(file.data(), file.size(), picture, small).status, Status::OutOfMemory);
        // picture held the pixels of the successful read above, so this also checks that a refusal
        // empties what an earlier call left.
        EXPECT_TRUE(picture.pixels.empty());
    }
}

TEST(MoreFormats, ToldByFirstBytesAndNamedByExtension) {
    // Letter case does not matter, and only the last extension counts: x.webp.txt is not WebP.
    const std::pair<const char*, PictureFormat> names[] = {{"a/b.webp", PictureFormat::Webp},
                                                           {"X.TIF", PictureFormat::Tiff},
                                                           {"x.tiff", PictureFormat::Tiff},
                                                           {"m.Gif", PictureFormat::Gif},
                                                           {"x.webp.txt", PictureFormat::Unknown}};
    for (const auto& [name, format] : names) EXPECT_EQ(formatOfName(name), format) << name;
    EXPECT_EQ(formatExtensions(PictureFormat::Tiff), (std::vector<std::string>{".tif", ".tiff"}));
    // RIFF is a container shared with other formats, so bytes 8 to 11 must say WEBP. TIFF's 42
    // must be stored in the byte order its first two letters name: II with 0, 42 would read as
    // 10752. GIF has versions 87a and 89a but no 88a.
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
    // The slices below drop the last byte as the trailer, so it must be exactly that.
    ASSERT_EQ(one.back(), ';');
    // The frame: from the image separator to the trailer.
    const std::size_t frameAt = 13 + 128 * 3;
    // The signature and screen descriptor take 13 bytes and a colour table of 128 entries takes
    // 384, so the image separator is at 397. A fixture with another table size would fail here.
    ASSERT_EQ(one[frameAt], ',');
    // Without the trailer, copies can follow one another and share a single trailer at the end.
    const Bytes frame(one.begin() + static_cast<long>(frameAt), one.end() - 1);
    Bytes many(one.begin(), one.end() - 1);
    // Counts from 1 because many already holds the first frame.
    for (int i = 1; i < 10000; ++i) test::append(many, frame);
    many.push_back(';');
    Bytes garbage(one.begin(), one.end() - 1);
    // An image separator with five bytes after it, where a descriptor needs nine, and no trailer:
    // going on past the first frame would meet a broken one.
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
    // A margin of 2 on each side adds 4 to both sizes.
    ASSERT_EQ(picture.width, kWidth + 4);
    ASSERT_EQ(picture.height, kHeight + 4);
    // Must be the background colour gifOf writes.
    const std::uint32_t background = 0x123456;
    for (std::int32_t y = 0; y < picture.height; ++y)
        for (std::int32_t x = 0; x < picture.width; ++x) {
            // The frame covers 2 to kWidth + 1 across and 2 to kHeight + 1 down, so screen pixel
            // (2, 2) is pattern[0].
            const bool inside = x >= 2 && y >= 2 && x < kWidth + 2 && y < kHeight + 2;
            const std::uint32_t want =
                inside ? pattern[static_cast<std::size_t>(y - 2) * kWidth + (x - 2)] : background;
            ASSERT_EQ(picture.pixels[static_cast<std::size_t>(y) * picture.width + x], want) << x << "," << y;
        }
    // A file with a screen and no frame.
    Bytes empty(one.begin(), one.begin() + static_cast<long>(frameAt));
    empty.push_back(';');
    // Header and colour table are whole here, yet a GIF without a frame counts as corrupt, not as
    // a picture of plain background.
    EXPECT_EQ(decodePicture(empty.data(), empty.size(), picture).status, Status::CorruptGif);
}
#endif

}  // namespace
}  // namespace orlivane
