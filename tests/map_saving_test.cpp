/*
 * Checks how a picture is written as a 24-bit BMP: the order and padding of its rows, the name of
 * the output file and what happens with no pixels. savedPixelData saves a picture into a temporary
 * folder and returns the stored pixel bytes for the layout tests. The other tests look at the
 * files themselves, one of them after a load and a save that must give back the same bytes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "bmp_fixture.h"
#include "orlivane/image_file_handler.h"
#include "orlivane/path_components.h"
#include "temp_dir.h"

namespace orlivane {
namespace {

using test::Bytes;

Bytes savedPixelData(const PixelBuffer& pixels, std::int32_t w, std::int32_t h) {
    test::TempDir dir;
    ImageFileHandler handler;
    handler.saveMap(pixels, w, h, "pic.bmp", dir.path() + "/", "_m.bmp");
    EXPECT_EQ(handler.statusText, "OK");
    return test::pixelData(test::readFile(dir / "pic_m.bmp"));
}

TEST(SaveMap, LaysRowsOutBottomFirst) {
    // 2 x 2: top row P, Q, bottom row R, S gives R, S, P, Q.
    const PixelBuffer pqrs{0x112233, 0x445566, 0x778899, 0xAABBCC};
    EXPECT_EQ(savedPixelData(pqrs, 2, 2),
              (Bytes{0x99, 0x88, 0x77, 0xCC, 0xBB, 0xAA, 0, 0, 0x33, 0x22, 0x11, 0x66, 0x55, 0x44, 0, 0}));
    const PixelBuffer three{0x010203, 0x040506, 0x070809};
    // Three pixels in a row fill 9 bytes and take 3 zeros to reach 12. The same pixels as a column
    // give three rows of 3 bytes and one zero each, the last pixel first.
    EXPECT_EQ(savedPixelData(three, 3, 1), (Bytes{3, 2, 1, 6, 5, 4, 9, 8, 7, 0, 0, 0}));
    EXPECT_EQ(savedPixelData(three, 1, 3), (Bytes{9, 8, 7, 0, 6, 5, 4, 0, 3, 2, 1, 0}));
}

TEST(SaveMap, IgnoresTheTopByte) { EXPECT_EQ(savedPixelData({0xFF102030}, 1, 1), savedPixelData({0x00102030}, 1, 1)); }

TEST(SaveMap, LoadThenSaveGivesThePixelRowsBack) {
    test::TempDir dir;
    // The widths give pads of 1, 3, 0 and 3 bytes. The whole file is compared, so the header and
    // the zero pads must come back too.
    for (const auto& [w, h] : {std::pair{1, 1}, {3, 5}, {4, 2}, {7, 3}}) {
        const Bytes file = test::makeBmp24(w, h, test::randomPixels(static_cast<std::size_t>(w * h), 5));
        test::writeFile(dir / "in.bmp", file);
        ImageFileHandler handler;
        PixelBuffer pixels;
        std::int32_t lw, lh;
        ASSERT_EQ(handler.loadPixels(dir / "in.bmp", pixels, lw, lh), 1);
        handler.saveMap(pixels, lw, lh, dir / "in.bmp", dir.path() + "/", "_copy.bmp");
        EXPECT_EQ(test::readFile(dir / "in_copy.bmp"), file);
    }
}

TEST(SaveMap, OutputNames) {
    // The save path is put before the name with no separator added, so "out" and "cat" give
    // "outcat". Only the last extension is dropped, and a dot in a folder name does not count as
    // one.
    const struct {
        const char* input;
        const char* savePath;
        const char* suffix;
        const char* name;
    } cases[] = {
        {"pics/cat.bmp", "pics/", "_saliency.bmp", "pics/cat_saliency.bmp"},
        {"cat.bmp", "out", "_saliency.bmp", "outcat_saliency.bmp"},
        {"pics/cat.bmp", "maps/", "", "maps/cat.bmp"},
        {"a.b.c.bmp", "", "_saliency.bmp", "a.b.c_saliency.bmp"},
        {"my.dir/cat", "", "_saliency.bmp", "cat_saliency.bmp"},
        {"pics/.bmp", "pics/", "_saliency.bmp", "pics/_saliency.bmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mapFileName(c.input, c.savePath, c.suffix), c.name);
        test::TempDir dir;
        for (const char* sub : {"pics", "maps"}) ASSERT_EQ(mkdir((dir / sub).c_str(), 0700), 0);
        ImageFileHandler handler;
        // The input file is never created: saving uses its path just to form the output name.
        handler.saveMap({0x000000}, 1, 1, c.input, dir.path() + "/" + c.savePath, c.suffix);
        EXPECT_EQ(handler.statusText, "OK");
        EXPECT_TRUE(test::fileExists(dir / c.name));
    }
}

TEST(SaveMap, EmptyPictureStillCallsTheWriter) {
    test::TempDir dir;
    ImageFileHandler handler;
    handler.saveMap({}, 3, 0, "x.bmp", dir.path() + "/", "_s.bmp");
    EXPECT_EQ(handler.statusText, "OK");
    EXPECT_EQ(test::readFile(dir / "x_s.bmp").size(), 54u);
    // No rows is a valid picture that leaves a file of 54 header bytes, but rows of width 0 are a
    // write error, after which no file may remain.
    handler.saveMap({}, 0, 2, "y.bmp", dir.path() + "/", "_s.bmp");
    EXPECT_EQ(handler.statusText, "fwrite error\nGiving up");
    EXPECT_FALSE(test::fileExists(dir / "y_s.bmp"));
}

}  // namespace
}  // namespace orlivane
