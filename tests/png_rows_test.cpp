// A PNG made row by row as it is written: the same file as from the whole picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bmp_fixture.h"
#include "orlivane/pictures.h"
#include "temp_dir.h"

namespace orlivane {
namespace {

// Encodes one picture both from a view of all its pixels and from a function that hands over one
// row at a time, and expects identical bytes. Both ways read the same buffer, first in memory
// across channels and levels, then through saved files. It ends with the sizes and row sources
// that must be refused.
TEST(PngRows, RowsGiveTheFileOfTheWholePicture) {
    if (!hasPictureCodecs()) GTEST_SKIP() << "built without PNG";
    // 37 x 23 read through a wider stride, rows repeated in pairs as a mask's are.
    const std::int32_t width = 37, height = 23;
    const std::size_t stride = 41;
    // The four columns past the width stay 0xFFFFFFFF: stepping by 37 instead of 41 would start
    // row 1 in this padding.
    std::vector<std::uint32_t> pixels(stride * height, 0xFFFFFFFFu);
    // The height is odd, so row 22 has no twin.
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            pixels[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x)] =
                static_cast<std::uint32_t>((x * 29 + (y / 2) * 53) * 0x0103F5u) & 0xFFFFFFu;
    const PictureView view{pixels.data(), width, height, stride};
    std::vector<std::int32_t> asked;
    const PictureRows rows = [&](std::int32_t y) {
        asked.push_back(y);
        return pixels.data() + static_cast<std::size_t>(y) * stride;
    };
    for (const PngChannels channels : {PngChannels::Gray, PngChannels::Rgb})
        for (const int level : {0, 1, 6}) {
            SCOPED_TRACE(std::to_string(channels == PngChannels::Gray) + " level " + std::to_string(level));
            std::vector<std::uint8_t> whole, made;
            ASSERT_EQ(encodePng(view, channels, whole, level).status, Status::Ok);
            // The row function appends on every call, so without this the second round would find
            // 46 entries, not 23.
            asked.clear();
            ASSERT_EQ(encodePng(width, height, rows, channels, made, level).status, Status::Ok);
            EXPECT_EQ(made, whole);
            // Stops here on a wrong count, since the loop below indexes up to height - 1.
            ASSERT_EQ(asked.size(), static_cast<std::size_t>(height));
            for (std::int32_t y = 0; y < height; ++y) EXPECT_EQ(asked[static_cast<std::size_t>(y)], y);
        }

    // Saved: the file of the view, rows read from the function alone; other kinds refuse rows.
    test::TempDir dir;
    ASSERT_TRUE(saveFiles({{dir / "view.png", view, FileKind::PngGray}}).ok());
    // The view gives only the size here; its pixel pointer is null.
    OutputFile made{dir / "rows.png", PictureView{nullptr, width, height, 0}, FileKind::PngGray};
    made.rows = rows;
    ASSERT_TRUE(saveFiles({made}).ok());
    EXPECT_EQ(test::readFile(dir / "rows.png"), test::readFile(dir / "view.png"));
    for (const FileKind kind : {FileKind::Bmp, FileKind::Jpeg, FileKind::WebpLossless}) {
        made.kind = kind;
        made.path = dir / "other";
        EXPECT_EQ(saveFiles({made}).status, Status::SizeMismatch);
    }

    std::vector<std::uint8_t> file;
    EXPECT_EQ(encodePng(0, height, rows, PngChannels::Gray, file).status, Status::UnsupportedSize);
    EXPECT_EQ(encodePng(width, -1, rows, PngChannels::Gray, file).status, Status::UnsupportedSize);
    // The size is valid here, so the empty function alone causes the refusal.
    EXPECT_EQ(encodePng(width, height, PictureRows{}, PngChannels::Gray, file).status, Status::SizeMismatch);
}

}  // namespace
}  // namespace orlivane
