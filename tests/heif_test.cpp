// HEIF and AVIF files made by libheif's encoders read near their pixels; grids of huge tiles
// refused quickly.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#ifdef ORLIVANE_HAVE_HEIF
#include <libheif/heif.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#endif

#include "bmp_fixture.h"
#include "format_pattern.h"
#include "orlivane/pictures.h"
#include "orlivane/saliency.h"

namespace orlivane {
namespace {

using test::Bytes;
using namespace test::pattern;  // the picture every format encodes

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

Bytes box(const char* type, const Bytes& payload, int version = -1) {
    Bytes b;
    const std::uint32_t size = static_cast<std::uint32_t>(8 + (version >= 0 ? 4 : 0) + payload.size());
    for (int shift : {24, 16, 8, 0}) b.push_back(static_cast<std::uint8_t>(size >> shift));
    b.insert(b.end(), type, type + 4);
    if (version >= 0) b.insert(b.end(), {static_cast<std::uint8_t>(version), 0, 0, 0});
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}
Bytes be(std::uint32_t v, int bytes) {
    Bytes b;
    for (int i = bytes - 1; i >= 0; --i) b.push_back(i < 4 ? static_cast<std::uint8_t>(v >> (8 * i)) : 0);
    return b;
}
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A HEIF whose primary picture is a 64 x 64 grid of two tiles that declare `tileSide` a side.
Bytes heifGrid(std::uint32_t tileSide) {
    auto infe = [](std::uint16_t id, const char* type) {
        return box("infe", be(id, 2) + be(0, 2) + Bytes(type, type + 4) + Bytes{0}, 2);
    };
    const Bytes grid = {0, 0, 0, 1, 0, 64, 0, 64};  // one row of two columns, 64 x 64 out
    const Bytes tile(32, 0x11);
    // A decoder configuration of Main profile, 8 bits, 4:2:0, with no parameter sets.
    const Bytes hvcC = {1,  0x01, 0x60, 0,    0,    0,    0x90, 0, 0, 0,    0, 0,
                        90, 0xF0, 0,    0xFC, 0xFD, 0xF8, 0xF8, 0, 0, 0x0F, 0};
    const Bytes idat = grid + tile + tile;
    // Items 1 (the grid), 2 and 3 (its tiles), each one extent of the idat box.
    Bytes iloc = Bytes{0x44, 0x00} + be(3, 2);
    const std::uint32_t offsets[3] = {0, 8, 40}, lengths[3] = {8, 32, 32};
    for (std::uint16_t i = 0; i < 3; ++i)
        iloc = iloc + be(i + 1u, 2) + be(1, 2) + be(0, 2) + be(1, 2) + be(offsets[i], 4) + be(lengths[i], 4);
    const Bytes meta =
        box("hdlr", be(0, 4) + Bytes{'p', 'i', 'c', 't'} + be(0, 12) + Bytes{0}, 0) + box("pitm", be(1, 2), 0) +
        box("iloc", iloc, 1) + box("iinf", be(3, 2) + infe(1, "grid") + infe(2, "hvc1") + infe(3, "hvc1"), 0) +
        box("iref", box("dimg", be(1, 2) + be(2, 2) + be(2, 2) + be(3, 2)), 0) +
        box("iprp", box("ipco", box("ispe", be(64, 4) + be(64, 4), 0) +
                                    box("ispe", be(tileSide, 4) + be(tileSide, 4), 0) + box("hvcC", hvcC)) +
                        box("ipma",
                            be(3, 4) + be(1, 2) + Bytes{1, 0x81} + be(2, 2) + Bytes{2, 0x82, 0x83} + be(3, 2) +
                                Bytes{2, 0x82, 0x83},
                            0)) +
        box("idat", idat);
    return box("ftyp", Bytes{'h', 'e', 'i', 'c'} + be(0, 4) + Bytes{'m', 'i', 'f', '1', 'h', 'e', 'i', 'c'}) +
           box("meta", meta, 0);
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
        Outcome outcome;
        const double seconds = secondsOf([&] { outcome = decodePicture(grid.data(), grid.size(), picture); });
        EXPECT_EQ(outcome.status, Status::CorruptHeif);
        EXPECT_NE(outcome.detail.find("limit"), std::string::npos) << outcome.detail;
        EXPECT_LT(seconds, 1.0);
    }
}
#endif

}  // namespace
}  // namespace orlivane
