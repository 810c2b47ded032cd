// HEIF and AVIF files made by libheif's own encoders: read near their pixels, cut files,
// limits and hostile grids refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "format_fixtures.h"
#include "hostile_files.h"
#include "orlivane/pictures.h"

namespace orlivane {
namespace {

#ifdef ORLIVANE_HAVE_HEIF
using test::Bytes;
using test::expectRefusedInLittleMemory;
using test::heifGrid;
using test::heifOf;
using test::kHeight;
using test::kWidth;
using test::mapOf;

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

}  // namespace
}  // namespace orlivane
