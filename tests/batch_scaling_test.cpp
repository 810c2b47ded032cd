// The batch's decisions in the picture's own pixels: the focus, the boxes, the regions'
// pixels, the crop and the mask, with the map and without, on sides that are not square and
// reductions by factors that are not whole; and the crop's kind by what was decoded.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "batch.h"
#include "bmp_fixture.h"
#include "encoded_fixtures.h"
#include "orlivane/pictures.h"
#include "orlivane/regions.h"
#include "orlivane/saliency.h"
#include "orlivane/subject.h"
#include "streams.h"
#include "temp_dir.h"

namespace orlivane {
namespace {

using test::readAll;

// The report line of a run of one input.
std::string reportOf(const std::vector<std::string>& args) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    std::vector<std::string> all = {"-q", "--report", "-"};
    all.insert(all.end(), args.begin(), args.end());
    const BatchStatus status = runBatch(all, nullptr, out, err);
    const std::string errors = readAll(err);
    EXPECT_EQ(status.exit(), BatchExit::Done) << errors;
    return readAll(out);
}

// What a report line says, read back by position: a box is x, y, width, height in that order.
struct Figures {
    std::int32_t width = 0, height = 0;
    Point focus;
    Crop box, crop;
    std::vector<Region> regions;
};

// The box at `key`, its fields in that order, or all zero.
Crop boxAfter(const std::string& line, const std::string& key) {
    Crop box;
    const std::size_t at = line.find(key);
    if (at == std::string::npos) return box;
    EXPECT_EQ(std::sscanf(line.c_str() + at + key.size(), "{\"x\":%d,\"y\":%d,\"width\":%d,\"height\":%d}", &box.x,
                          &box.y, &box.width, &box.height),
              4)
        << line;
    return box;
}

Figures figuresOf(const std::string& line) {
    Figures f;
    const std::size_t at = line.find("],\"width\":");
    EXPECT_NE(at, std::string::npos) << line;
    if (at == std::string::npos) return f;
    EXPECT_EQ(std::sscanf(line.c_str() + at, "],\"width\":%d,\"height\":%d,\"focus\":[%lf,%lf]", &f.width, &f.height,
                          &f.focus.x, &f.focus.y),
              4)
        << line;
    f.box = boxAfter(line, "\"box\":");
    f.crop = boxAfter(line, "\"crop\":");
    const char* next = line.c_str() + line.find("\"regions\":[") + 11;
    for (;;) {
        Region r;
        long long pixels = 0;
        int used = 0;
        if (std::sscanf(next, "{\"x\":%d,\"y\":%d,\"width\":%d,\"height\":%d,\"pixels\":%lld,\"mean\":%lf}%n", &r.x,
                        &r.y, &r.width, &r.height, &pixels, &r.meanSaliency, &used) != 6 ||
            used == 0)
            break;
        r.pixels = pixels;
        f.regions.push_back(r);
        next += used;
        if (*next == ',') ++next;
    }
    return f;
}

// The figures the library gives for a map of mapWidth x mapHeight and its picture's detail,
// in the pixels of a width x height picture: edges rounded, pixels counted by the area a map
// pixel covers. The regions are the subject's, or with a threshold the map's cut at it.
Figures expectedFigures(const std::vector<double>& map, const std::vector<double>& detail, std::int32_t mapWidth,
                        std::int32_t mapHeight, std::int32_t width, std::int32_t height, const Threshold* threshold,
                        Crop aspect) {
    const MapView view{map.data(), mapWidth, mapHeight, static_cast<std::size_t>(mapWidth)};
    const MapView details{detail.data(), mapWidth, mapHeight, static_cast<std::size_t>(mapWidth)};
    const double sx = static_cast<double>(width) / mapWidth, sy = static_cast<double>(height) / mapHeight;
    Figures f;
    f.width = width;
    f.height = height;
    EXPECT_EQ(subjectFocus(view, details, f.focus), Status::Ok);
    f.focus = {f.focus.x * sx, f.focus.y * sy};
    if (threshold != nullptr) {
        std::vector<std::uint8_t> mask(map.size());
        EXPECT_EQ(saliencyMask(view, *threshold, mask.data(), mask.size()), Status::Ok);
        EXPECT_EQ(salientRegions(mask.data(), mask.size(), view, 5, f.regions), Status::Ok);
    } else {
        EXPECT_EQ(subjectRegions(view, details, 5, f.regions), Status::Ok);
    }
    for (Region& r : f.regions) {
        const auto x0 = std::lround(r.x * sx), y0 = std::lround(r.y * sy);
        const auto x1 = std::min<long>(std::lround((r.x + r.width) * sx), width);
        const auto y1 = std::min<long>(std::lround((r.y + r.height) * sy), height);
        r = {static_cast<std::int32_t>(x0),
             static_cast<std::int32_t>(y0),
             static_cast<std::int32_t>(x1 - x0),
             static_cast<std::int32_t>(y1 - y0),
             std::llround(r.pixels * sx * sy),
             0,
             r.meanSaliency,
             {}};
    }
    if (!f.regions.empty()) f.box = {f.regions[0].x, f.regions[0].y, f.regions[0].width, f.regions[0].height};
    EXPECT_EQ(subjectCropForAspectOfPicture(view, details, width, height, aspect.width, aspect.height, f.crop),
              Status::Ok);
    return f;
}

void expectSame(const Figures& got, const Figures& want) {
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    EXPECT_NEAR(got.focus.x, want.focus.x, 0.006);
    EXPECT_NEAR(got.focus.y, want.focus.y, 0.006);
    const auto same = [](const Crop& a, const Crop& b) {
        EXPECT_EQ(a.x, b.x);
        EXPECT_EQ(a.y, b.y);
        EXPECT_EQ(a.width, b.width);
        EXPECT_EQ(a.height, b.height);
    };
    same(got.box, want.box);
    same(got.crop, want.crop);
    ASSERT_EQ(got.regions.size(), want.regions.size());
    for (std::size_t i = 0; i < want.regions.size(); ++i) {
        SCOPED_TRACE(i);
        same({got.regions[i].x, got.regions[i].y, got.regions[i].width, got.regions[i].height},
             {want.regions[i].x, want.regions[i].y, want.regions[i].width, want.regions[i].height});
        EXPECT_EQ(got.regions[i].pixels, want.regions[i].pixels);
        EXPECT_NEAR(got.regions[i].meanSaliency, want.regions[i].meanSaliency, 0.006);
        EXPECT_LE(got.regions[i].x + got.regions[i].width, want.width);
        EXPECT_LE(got.regions[i].y + got.regions[i].height, want.height);
    }
}

// 151 x 97: bright boxes wider than tall and taller than wide on a dark field, so that a
// box's width and height differ and a swap shows.
std::vector<std::uint32_t> boxesPicture(std::int32_t width, std::int32_t height) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0x181818);
    const auto fill = [&](int x0, int y0, int x1, int y1, std::uint32_t colour) {
        for (int y = y0 * height / 97; y < y1 * height / 97; ++y)
            for (int x = x0 * width / 151; x < x1 * width / 151; ++x)
                pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                    colour;
    };
    fill(97, 20, 141, 37, 0xF0E020);  // 44 x 17
    fill(12, 45, 25, 88, 0x20A0F0);   // 13 x 43
    fill(60, 70, 70, 78, 0xE03030);
    return pixels;
}

std::vector<double> mapOf(const Picture& picture) {
    std::vector<double> map;
    EXPECT_EQ(computeSaliencyMap(picture.view(), map, true), Status::Ok);
    return map;
}

std::vector<double> detailOf(const Picture& picture) {
    std::vector<double> detail;
    EXPECT_EQ(pictureDetail(picture.view(), detail), Status::Ok);
    return detail;
}

Picture load(const std::string& path) {
    Picture picture;
    EXPECT_EQ(loadPicture(path, picture).status, Status::Ok) << path;
    return picture;
}

// Without a map, on a picture that is not reduced, the decisions are those of the map: the
// same focus, boxes, pixels and crop, and the same mask; a JPEG turned by its EXIF data too,
// in its sides as shown (97 x 151).
TEST(BatchScaling, NoMapDecidesAsTheMap) {
    if (!hasPictureCodecs()) GTEST_SKIP() << "built without PNG and JPEG: masks and crops are PNG and JPEG files";
    test::TempDir dir;
    const std::vector<std::uint32_t> pixels = boxesPicture(151, 97);
    test::writeFile(dir / "a.bmp", test::makeBmp24(151, 97, pixels));
    std::vector<const char*> names = {"a.bmp"};
    if (hasPictureCodecs()) {
        std::vector<std::uint8_t> jpeg;
        ASSERT_EQ(encodeJpeg(PictureView{pixels.data(), 151, 97, 151}, 95, jpeg), Status::Ok);
        test::writeFile(dir / "t.jpg", test::withExifOrientation(jpeg, 6));
        names.push_back("t.jpg");
    }
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::string input = dir / name, mask = dir / (std::string(name, 1) + "_mask.png");
        const Picture picture = load(input);
        const Threshold otsu{Threshold::Otsu, 0};
        const Figures want = expectedFigures(mapOf(picture), detailOf(picture), picture.width, picture.height,
                                             picture.width, picture.height, &otsu, {0, 0, 5, 3});
        ASSERT_FALSE(want.regions.empty());
        ASSERT_NE(want.box.width, want.box.height);  // a swap of the two would show
        expectSame(figuresOf(reportOf({"--crop", "5:3", "--mask=otsu", input})), want);
        const Picture maskWithMap = load(mask);
        expectSame(figuresOf(reportOf({"--no-map", "--decide-at", "4096", "--crop", "5:3", "--mask=otsu", input})),
                   want);
        EXPECT_EQ(load(mask).pixels, maskWithMap.pixels);
        // Nothing cut: the picture decoded reduced (not at all here) decides the same.
        Figures uncut = want;
        uncut.crop = {};
        expectSame(figuresOf(reportOf({"--no-map", "--decide-at", "4096", "--mask=otsu", input})), uncut);
        EXPECT_EQ(load(mask).pixels, maskWithMap.pixels);
    }
}

// Reduced by 4 to 38 x 25, each map pixel covers 3.97 x 3.88 of the picture's: every answer
// is given in the picture's pixels, inside it, the regions' pixels counted as the picture's,
// and decided with the detail of the reduced copy the map is of.
// The crop cut from a JPEG decided on its one full decode, reduced.
TEST(BatchScaling, AReducedMapAnswersInThePicturesPixels) {
    if (!hasPictureCodecs()) GTEST_SKIP() << "built without PNG and JPEG";
    test::TempDir dir;
    const std::vector<std::uint32_t> pixels = boxesPicture(151, 97);
    test::writeFile(dir / "a.bmp", test::makeBmp24(151, 97, pixels));
    std::vector<std::uint8_t> jpeg;
    ASSERT_EQ(encodeJpeg(PictureView{pixels.data(), 151, 97, 151}, 95, jpeg), Status::Ok);
    test::writeFile(dir / "b.jpg", jpeg);
    for (const char* name : {"a.bmp", "b.jpg"}) {
        SCOPED_TRACE(name);
        const Picture picture = load(dir / name);
        Picture reduced;
        ASSERT_EQ(reducePicture(picture.view(), 50, reduced), Status::Ok);
        ASSERT_EQ(reduced.width, 38);
        ASSERT_EQ(reduced.height, 25);
        const std::vector<double> map = mapOf(reduced), detail = detailOf(reduced);
        const Figures want = expectedFigures(map, detail, 38, 25, 151, 97, nullptr, {0, 0, 5, 3});
        ASSERT_FALSE(want.regions.empty());
        const Figures got =
            figuresOf(reportOf({"--no-map", "--decide-at", "50", "--crop", "5:3", "--mask", dir / name}));
        expectSame(got, want);
        // The mask at the picture's size, each pixel the map pixel it falls in.
        std::vector<std::uint8_t> mask(map.size());
        ASSERT_EQ(subjectMask({map.data(), 38, 25, 38}, {detail.data(), 38, 25, 38}, mask.data(), mask.size()),
                  Status::Ok);
        const Picture written = load(dir / (std::string(name, 1) + "_mask.png"));
        ASSERT_EQ(written.width, 151);
        ASSERT_EQ(written.height, 97);
        for (int y = 0; y < 97; ++y)
            for (int x = 0; x < 151; ++x)
                ASSERT_EQ(written.pixels[static_cast<std::size_t>(y * 151 + x)],
                          mask[static_cast<std::size_t>((y * 25 / 97) * 38 + x * 38 / 151)] * 0x010101u)
                    << x << "," << y;
    }
}

// A near-square JPEG stored 2052 x 2049 and turned by its EXIF Orientation 6: without a
// map, decoded shrunk to a square or not, its answers are in its sides as shown, 2049 x 2052.
TEST(BatchScaling, ATurnedNearSquareJpegAnswersInItsSidesAsShown) {
    if (!hasPictureCodecs()) GTEST_SKIP() << "built without PNG and JPEG";
    test::TempDir dir;
    std::vector<std::uint32_t> pixels(2052 * 2049, 0x202020);
    for (int y = 100; y < 400; ++y)
        for (int x = 1700; x < 2052; ++x) pixels[static_cast<std::size_t>(y * 2052 + x)] = 0xF0F040;
    std::vector<std::uint8_t> jpeg;
    ASSERT_EQ(encodeJpeg(PictureView{pixels.data(), 2052, 2049, 2052}, 80, jpeg), Status::Ok);
    test::writeFile(dir / "t.jpg", test::withExifOrientation(jpeg, 6));
    const Picture shown = load(dir / "t.jpg");
    ASSERT_EQ(shown.width, 2049);
    ASSERT_EQ(shown.height, 2052);
    for (const std::vector<std::string>& cut :
         {std::vector<std::string>{}, std::vector<std::string>{"--crop", "1:2"}}) {
        SCOPED_TRACE(cut.size());
        // The map's mask and regions: the band's own box, whose sides the turn swaps.
        std::vector<std::string> args = {"--no-map", "--mask=adaptive", dir / "t.jpg"};
        args.insert(args.begin(), cut.begin(), cut.end());
        const Figures got = figuresOf(reportOf(args));
        EXPECT_EQ(got.width, 2049);
        EXPECT_EQ(got.height, 2052);
        const Picture mask = load(dir / "t_mask.png");
        EXPECT_EQ(mask.width, 2049);
        EXPECT_EQ(mask.height, 2052);
        // Turned a quarter clockwise, the bright band along the top right ends down the right.
        EXPECT_GT(got.focus.x, 2049 / 2);
        EXPECT_GT(got.focus.y, 2052 / 2);
        ASSERT_FALSE(got.regions.empty());
        for (const Region& r : got.regions) {
            EXPECT_LE(r.x + r.width, 2049);
            EXPECT_LE(r.y + r.height, 2052);
        }
        EXPECT_LT(got.box.width, got.box.height);
        if (!cut.empty()) {
            EXPECT_EQ(got.crop.height, 2052);
        }
    }
}

// A crop's file is of the kind that was decoded: a JPEG named .bin gets a JPEG crop and
// thumbnail, a PNG named .jpg PNG ones, with the map and without.
TEST(BatchScaling, TheCropsKindFollowsTheDecodedPicture) {
    if (!hasPictureCodecs()) GTEST_SKIP() << "built without PNG and JPEG";
    test::TempDir dir;
    const std::vector<std::uint32_t> pixels = boxesPicture(151, 97);
    std::vector<std::uint8_t> jpeg;
    ASSERT_EQ(encodeJpeg(PictureView{pixels.data(), 151, 97, 151}, 90, jpeg), Status::Ok);
    test::writeFile(dir / "x.bin", jpeg);
    ASSERT_EQ(savePng(dir / "y.jpg", PictureView{pixels.data(), 151, 97, 151}, PngChannels::Rgb), Status::Ok);
    for (const std::vector<std::string>& noMap : {std::vector<std::string>{}, std::vector<std::string>{"--no-map"}}) {
        SCOPED_TRACE(noMap.size());
        std::vector<std::string> args = {"--crop", "1:1", "--thumbnail", "30x20", dir / "x.bin", dir / "y.jpg"};
        args.insert(args.begin(), noMap.begin(), noMap.end());
        const std::string report = reportOf(args);
        for (const char* name : {"x_crop.jpg", "x_thumb.jpg", "y_crop.png", "y_thumb.png"}) {
            SCOPED_TRACE(name);
            EXPECT_NE(report.find(dir / name), std::string::npos) << report;
            const test::Bytes bytes = test::readFile(dir / name);
            ASSERT_GE(bytes.size(), 8u);
            EXPECT_EQ(detectFormat(bytes.data(), bytes.size()),
                      name[0] == 'x' ? PictureFormat::Jpeg : PictureFormat::Png);
            std::remove((dir / name).c_str());
        }
        EXPECT_FALSE(test::fileExists(dir / "x_crop.png"));
        EXPECT_FALSE(test::fileExists(dir / "y_crop.jpg"));
    }
}

// The plan names the crop as it will be written: by what the file holds, not its name. So a
// JPEG named .bin and a JPEG named .jpg of one base name collide, and a second run with
// --skip-existing finds the .bin's crop done.
TEST(BatchScaling, ThePlanNamesCropsByWhatTheFileHolds) {
    if (!hasPictureCodecs()) GTEST_SKIP() << "built without PNG and JPEG";
    test::TempDir dir;
    const std::vector<std::uint32_t> pixels = boxesPicture(151, 97);
    std::vector<std::uint8_t> jpeg;
    ASSERT_EQ(encodeJpeg(PictureView{pixels.data(), 151, 97, 151}, 90, jpeg), Status::Ok);
    test::writeFile(dir / "x.bin", jpeg);
    test::writeFile(dir / "x.jpg", jpeg);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const BatchStatus both =
        runBatch({"-q", "--no-map", "--crop", "4:5", dir / "x.bin", dir / "x.jpg"}, nullptr, out, err);
    EXPECT_EQ(both.exit(), BatchExit::Failed);
    EXPECT_NE(readAll(err).find("another input already writes " + (dir / "x_crop.jpg")), std::string::npos);

    std::remove((dir / "x.jpg").c_str());
    std::remove((dir / "x_crop.jpg").c_str());
    reportOf({"--no-map", "--crop", "4:5", dir / "x.bin"});
    ASSERT_TRUE(test::fileExists(dir / "x_crop.jpg"));
    const std::string again = reportOf({"--no-map", "--skip-existing", "--crop", "4:5", dir / "x.bin"});
    EXPECT_NE(again.find("\"skipped\""), std::string::npos) << again;
}

}  // namespace
}  // namespace orlivane
