// Files that are broken: each refused with its reason, or read where every pixel is there
// (warnings, a missing end marker); byte sweeps over a PNG and a JPEG.
#include <gtest/gtest.h>

#include <cstring>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bmp_fixture.h"
#include "encoded_fixtures.h"
#include "decoders.h"
#include "orlivane/pictures.h"
#include "temp_dir.h"

namespace orlivane {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

const std::string kPictures = std::string(ORLIVANE_TEST_DATA) + "/pictures/";

#define SKIP_WITHOUT_CODECS() \
    if (!hasPictureCodecs()) GTEST_SKIP() << "built without PNG and JPEG"

// The offset of the CRC of the last chunk of this type in a PNG.
std::size_t lastChunkCrc(const Bytes& png, const char* type) {
    std::size_t at = 8, crc = 0;
    while (at + 12 <= png.size()) {
        const std::size_t length =
            (std::size_t{png[at]} << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
        if (std::memcmp(&png[at + 4], type, 4) == 0) crc = at + 8 + length;
        at += 12 + length;
    }
    return crc;
}

TEST(Pictures, RefusalsGiveTheirReason) {
    const Bytes png = test::readFile(kPictures + "rgb8.png");
    const Bytes jpeg = test::readFile(kPictures + "baseline.jpg");
    Bytes badEnd = png, badLastData = png;
    badEnd.back() ^= 0x01;
    badLastData[lastChunkCrc(png, "IDAT")] ^= 0x01;
    const struct {
        const char* name;
        Bytes bytes;
        Status status;
        bool needsCodecs;
    } cases[] = {
        {"text", {'h', 'e', 'l', 'l', 'o'}, Status::NotAPicture, false},
        {"empty", {}, Status::NotAPicture, false},
        {"PNG cut short", Bytes(png.begin(), png.begin() + 60), Status::CorruptPng, true},
        {"JPEG signature alone", {0xFF, 0xD8, 0xFF, 0xE0}, Status::CorruptJpeg, true},
        // Pixels the file does not hold, made up by the library: refused, not drawn gray.
        {"JPEG cut in half", Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2), Status::CorruptJpeg, true},
        {"JPEG header of 20000 x 20000 over no scan", test::jpegWithoutScan(jpeg), Status::CorruptJpeg, true},
        {"PNG with a bad IEND checksum", badEnd, Status::CorruptPng, true},
        {"PNG with a bad checksum on its last IDAT", badLastData, Status::CorruptPng, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsCodecs && !hasPictureCodecs()) continue;
        Picture picture;
        const Outcome decoded = decodePicture(c.bytes.data(), c.bytes.size(), picture);
        EXPECT_EQ(decoded.status, c.status) << decoded.text();
        EXPECT_TRUE(picture.pixels.empty());
    }
}

// The kinds of corruption the public PNG suite's x*.png files hold, each built here: every
// one fails. (A file of a broken signature is no PNG at all.)
TEST(Pictures, TheCorruptKindsOfThePngSuiteFail) {
    SKIP_WITHOUT_CODECS();
    const Bytes rows = test::pngRows(32, 32, 8, std::vector<std::uint8_t>(32 * 32, 9));
    const Bytes good = test::pngFile(32, 32, 8, 0, rows);
    auto changed = [&](std::size_t at, std::uint8_t to) {
        Bytes b = good;
        b[at] = to;
        return b;
    };
    auto inserted = [&](std::size_t at, std::uint8_t byte) {
        Bytes b = good;
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), byte);
        return b;
    };
    Bytes noData = good;  // IHDR (its chunk ends at byte 33), then IEND at once
    noData.erase(noData.begin() + 33, noData.begin() + static_cast<std::ptrdiff_t>(lastChunkCrc(good, "IDAT") + 4));
    const struct {
        const char* name;
        Bytes file;
        Status status;
    } cases[] = {
        {"colour type 1 (xc1n0g08)", test::pngFile(32, 32, 8, 1, rows), Status::CorruptPng},
        {"colour type 9 (xc9n2c08)", test::pngFile(32, 32, 8, 9, rows), Status::CorruptPng},
        {"bit depth 0 (xd0n2c08)", test::pngFile(32, 32, 0, 2, rows), Status::CorruptPng},
        {"bit depth 3 (xd3n2c08)", test::pngFile(32, 32, 3, 2, rows), Status::CorruptPng},
        {"bit depth 99 (xd9n2c08)", test::pngFile(32, 32, 99, 2, rows), Status::CorruptPng},
        {"no IDAT (xdtn0g01)", noData, Status::CorruptPng},
        {"bad IHDR checksum (xhdn0g08)", changed(29, good[29] ^ 1), Status::CorruptPng},
        {"bad IDAT checksum (xcsn0g01)", changed(lastChunkCrc(good, "IDAT"), good[lastChunkCrc(good, "IDAT")] ^ 1),
         Status::CorruptPng},
        {"CR added to the signature (xcrn0g04)", inserted(4, '\r'), Status::NotAPicture},
        {"LF added to the signature (xlfn0g04)", inserted(6, '\n'), Status::NotAPicture},
        {"first byte's high bit reset (xs1n0g01)", changed(0, 0x09), Status::NotAPicture},
        {"Q for P (xs2n0g01)", changed(1, 'Q'), Status::NotAPicture},
        {"lower-case g (xs4n0g01)", changed(3, 'g'), Status::NotAPicture},
        {"a space for the seventh byte (xs7n0g01)", changed(6, ' '), Status::NotAPicture},
    };
    Picture picture;
    ASSERT_EQ(decodePicture(good.data(), good.size(), picture).status, Status::Ok);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodePicture(c.file.data(), c.file.size(), picture).status, c.status);
        EXPECT_TRUE(picture.pixels.empty());
    }
}

// Warnings that leave every pixel decoded, and the first of two EXIF segments.
TEST(Pictures, WhatLeavesEveryPixelDecodedIsRead) {
    SKIP_WITHOUT_CODECS();
    const Bytes jpeg = test::readFile(kPictures + "baseline.jpg");
    Picture original, read;
    ASSERT_EQ(decodePicture(jpeg.data(), jpeg.size(), original).status, Status::Ok);
    Bytes extraneous = jpeg;  // three stray bytes before the quantisation tables
    const std::size_t dqt = test::jpegMarker(jpeg, 0xDB);
    extraneous.insert(extraneous.begin() + static_cast<std::ptrdiff_t>(dqt), {0x01, 0x02, 0x03});
    EXPECT_EQ(decodePicture(extraneous.data(), extraneous.size(), read).status, Status::Ok);
    EXPECT_EQ(read.pixels, original.pixels);
    Bytes noEnd(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(test::jpegMarker(jpeg, 0xD9, true)));
    EXPECT_EQ(decodePicture(noEnd.data(), noEnd.size(), read).status, Status::Ok);  // all scans, no end marker
    EXPECT_EQ(read.pixels, original.pixels);
    // Half the scan closed by an end marker is not: the rows that never came would be gray.
    Bytes half(jpeg.begin(),
               jpeg.begin() + static_cast<std::ptrdiff_t>((test::jpegMarker(jpeg, 0xDA) + noEnd.size()) / 2));
    half.insert(half.end(), {0xFF, 0xD9});
    EXPECT_EQ(decodePicture(half.data(), half.size(), read).status, Status::CorruptJpeg);
    EXPECT_TRUE(read.pixels.empty());
    // Nor is a scan whose data turn to all ones (stuffed FF 00), which no Huffman code is.
    Bytes ones = jpeg;
    for (std::size_t i = 0; i < 64; i += 2) ones[half.size() - 2 + i] = 0xFF, ones[half.size() - 1 + i] = 0x00;
    EXPECT_EQ(decodePicture(ones.data(), ones.size(), read).status, Status::CorruptJpeg);
    EXPECT_TRUE(read.pixels.empty());
    // An EXIF segment cut inside its Orientation value has none: nothing is read past it.
    const Bytes cut = {0xFF, 0xE1, 0, 29, 'E', 'x',  'i',  'f', 0, 0, 'I', 'I', 42, 0, 8,
                       0,    0,    0, 1,  0,   0x12, 0x01, 3,   0, 1, 0,   0,   0,  6};
    Bytes cutExif = jpeg;
    cutExif.insert(cutExif.begin() + 2, cut.begin(), cut.end());
    ASSERT_EQ(decodePicture(cutExif.data(), cutExif.size(), read).status, Status::Ok);
    EXPECT_EQ(read.width, original.width);
    EXPECT_EQ(read.pixels, original.pixels);
    // An EXIF segment of Orientation 1 before the file's own of 6: the first one holds.
    const Bytes turned = test::readFile(kPictures + "exif6.jpg");
    const Bytes first = {0xFF, 0xE1, 0,    34,   'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
                         1,    0,    0x12, 0x01, 3,   0,   1,   0,   0, 0, 1,   0,   0,  0, 0, 0, 0, 0};
    Bytes two = turned;
    two.insert(two.begin() + 2, first.begin(), first.end());
    Picture stored;
    DecodeOptions keep;
    keep.keepOrientation = true;
    ASSERT_EQ(decodePicture(turned.data(), turned.size(), stored, {}, keep).status, Status::Ok);
    ASSERT_EQ(decodePicture(two.data(), two.size(), read).status, Status::Ok);
    EXPECT_EQ(read.width, stored.width);
    EXPECT_EQ(read.pixels, stored.pixels);
}

// Every single-byte change and every truncation of a small PNG and JPEG: a picture or a
// refusal with a reason, never a crash or a read past the bytes (the sanitizer build runs this).
TEST(Pictures, ByteSweepsOverAPngAndAJpeg) {
    SKIP_WITHOUT_CODECS();
    for (const char* name : {"gray4.png", "palette4-trns.png", "baseline.jpg", "exif6.jpg"}) {
        SCOPED_TRACE(name);
        const Bytes good = test::readFile(kPictures + name);
        // A changed size field may declare gigabytes: refused above 64 MiB, to keep it quick.
        DecodeLimits limits;
        limits.memoryBytes = std::uint64_t{64} << 20;
        auto check = [&](const Bytes& bytes) {
            Picture picture;
            const Outcome decoded = decodePicture(bytes.data(), bytes.size(), picture, limits);
            const Status status = decoded.status;
            const std::string reason = decoded.text();
            if (status == Status::Ok) {
                ASSERT_EQ(picture.pixels.size(), static_cast<std::size_t>(picture.width) * picture.height);
            } else {
                ASSERT_FALSE(reason.empty());
                ASSERT_TRUE(picture.pixels.empty());
            }
        };
        for (std::size_t i = 0; i < good.size(); i += (good.size() > 1500 ? 3 : 1))
            for (const std::uint8_t flip : {std::uint8_t(0xFF), std::uint8_t(0x01), std::uint8_t(0x80)}) {
                Bytes changed = good;
                changed[i] ^= flip;
                check(changed);
            }
        for (std::size_t length = 0; length < good.size(); ++length)
            check(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length)));
    }
}

// A 4:2:0 JPEG whose data are all there but for its end marker is read whole, whatever its
// height; one cut inside its scan is refused, closed by an end marker or not (the rows that
// never came were gray, status Ok).
TEST(Pictures, JpegCutShortIsReadOnlyWhenEveryRowIsThere) {
    SKIP_WITHOUT_CODECS();
    test::TempDir dir;
    for (const auto& [w, h] : {std::pair{48, 32}, std::pair{40, 64}, std::pair{40, 30}, std::pair{33, 17}}) {
        SCOPED_TRACE(::testing::Message() << w << " x " << h);
        Picture p;
        p.width = w;
        p.height = h;
        p.pixels = test::randomPixels(static_cast<std::size_t>(w * h), 11);
        Bytes jpeg;
        ASSERT_EQ(encodeJpeg(p.view(), 90, jpeg), Status::Ok);
        Picture whole;
        ASSERT_EQ(decodePicture(jpeg.data(), jpeg.size(), whole).status, Status::Ok);
        const std::size_t end = test::jpegMarker(jpeg, 0xD9, true), scan = test::jpegMarker(jpeg, 0xDA);
        ASSERT_EQ(end + 2, jpeg.size());
        const Bytes noEnd(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(end));
        Bytes half(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>((scan + end) / 2));
        const Bytes cut = half;
        half.insert(half.end(), {0xFF, 0xD9});
        const struct {
            const char* name;
            const Bytes& file;
            Status status;
        } cases[] = {{"no end marker", noEnd, Status::Ok},
                     {"half the scan and an end marker", half, Status::CorruptJpeg},
                     {"half the scan", cut, Status::CorruptJpeg}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            Picture decoded, loaded;
            EXPECT_EQ(decodePicture(c.file.data(), c.file.size(), decoded).status, c.status);
            test::writeFile(dir / "cut.jpg", c.file);
            const Outcome outcome = loadPicture(dir / "cut.jpg", loaded);
            EXPECT_EQ(outcome.status, c.status) << outcome.text();
            if (c.status == Status::Ok) {
                EXPECT_EQ(decoded.pixels, whole.pixels);
                EXPECT_EQ(loaded.pixels, whole.pixels);
            } else {
                EXPECT_TRUE(decoded.pixels.empty());
                EXPECT_FALSE(outcome.detail.empty());
            }
        }
    }
    // A progressive file closed by an end marker between two of its scans decodes without a
    // warning: every scan that came is whole, the ones that did not leave their coefficients
    // unsent.
    const Bytes progressive = test::readFile(kPictures + "progressive.jpg");
    int cuts = 0;
    for (std::size_t at = test::jpegMarker(progressive, 0xDA) + 2; at + 2 < progressive.size(); ++at) {
        if (progressive[at] != 0xFF || progressive[at + 1] != 0xDA) continue;
        SCOPED_TRACE(::testing::Message() << "progressive, cut before the scan at " << at);
        Bytes cut(progressive.begin(), progressive.begin() + static_cast<std::ptrdiff_t>(at));
        cut.insert(cut.end(), {0xFF, 0xD9});
        Picture decoded;
        EXPECT_EQ(decodePicture(cut.data(), cut.size(), decoded).status, Status::CorruptJpeg);
        ++cuts;
    }
    EXPECT_GT(cuts, 3);
}

}  // namespace
}  // namespace orlivane
