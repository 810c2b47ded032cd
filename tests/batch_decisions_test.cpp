// The batch tool's decisions end to end: crops, masks and the report's focus, box, regions
// and crop, on BMP, PNG and JPEG inputs, an EXIF-turned one among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

#include "batch.h"
#include "batch_options.h"
#include "bmp_fixture.h"
#include "orlivane/decisions.h"
#include "orlivane/pictures.h"
#include "orlivane/regions.h"
#include "orlivane/saliency.h"
#include "orlivane/subject.h"
#include "streams.h"
#include "temp_dir.h"

namespace orlivane {
namespace {

namespace fs = std::filesystem;

using test::readAll;

// The run's status and its standard output.
std::pair<int, std::string> batch(const std::vector<std::string>& args) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int status = runBatch(args, nullptr, out, err);
    readAll(err);
    return {status, readAll(out)};
}

// A number after `key` in a report line.
int field(const std::string& line, const std::string& key) {
    const std::size_t at = line.find(key);
    EXPECT_NE(at, std::string::npos) << key << " in " << line;
    return at == std::string::npos ? -1 : std::stoi(line.substr(at + key.size()));
}

Picture load(const std::string& path) {
    Picture picture;
    EXPECT_EQ(loadPicture(path, picture).status, Status::Ok) << path;
    return picture;
}

TEST(BatchDecisions, CropsMasksAndTheReportOnEveryFormat) {
    if (!hasPictureCodecs()) GTEST_SKIP() << "built without PNG and JPEG";
    test::TempDir dir;
    const std::string fixtures = std::string(ORLIVANE_TEST_DATA) + "/pictures/";
    fs::create_directories(dir / "in");
    // A bright square on a dark field: its crop holds it whatever the map's details.
    std::vector<std::uint32_t> plain(120 * 80, 0x101010);
    for (int y = 30; y < 50; ++y)
        for (int x = 80; x < 100; ++x) plain[static_cast<std::size_t>(y * 120 + x)] = 0xF0E020;
    test::writeFile(dir / "in/square.bmp", test::makeBmp24(120, 80, plain));
    fs::copy_file(fixtures + "rgb8.png", dir / "in/rgb8.png");
    fs::copy_file(fixtures + "exif6.jpg", dir / "in/turned.jpg");
    const auto [status, report] =
        batch({"-q", "--crop", "1:1", "--mask=otsu", "--thumbnail", "32x18", "--report", "-", dir / "in"});
    ASSERT_EQ(status, 0) << report;
    std::map<std::string, std::string> lines;
    std::istringstream text(report);
    for (std::string line; std::getline(text, line);) lines[line.substr(10, line.find('"', 10) - 10)] = line;
    for (const char* name : {"square", "rgb8", "turned"}) {
        SCOPED_TRACE(name);
        const std::string base = dir / ("in/" + std::string(name));
        const std::string input = base + (name == std::string("square") ? ".bmp"
                                          : name == std::string("rgb8") ? ".png"
                                                                        : ".jpg");
        const std::string line = lines[input];
        ASSERT_FALSE(line.empty()) << report;
        // Upright, as shown: the crop and the mask are of the picture after its EXIF turn.
        const Picture picture = load(input);
        EXPECT_EQ(field(line, "\"width\":"), picture.width);
        for (const char* key : {"\"focus\":[", "\"box\":{", "\"regions\":[{"})
            EXPECT_NE(line.find(key), std::string::npos) << key;
        const std::size_t cropAt = line.find("\"crop\":");
        ASSERT_NE(cropAt, std::string::npos);
        const std::string crop = line.substr(cropAt);
        const int x = field(crop, "\"x\":"), y = field(crop, "\"y\":"), w = field(crop, "\"width\":"),
                  h = field(crop, "\"height\":");
        EXPECT_EQ(w, std::min(picture.width, picture.height));  // the largest square that fits
        EXPECT_EQ(h, w);
        const std::string cropFile = base + (name == std::string("turned") ? "_crop.jpg" : "_crop.png");
        const Picture thumb = load(base + (name == std::string("turned") ? "_thumb.jpg" : "_thumb.png"));
        EXPECT_EQ(thumb.width, 32);
        EXPECT_EQ(thumb.height, 18);
        const Picture cut = load(cropFile);
        ASSERT_EQ(cut.width, w);
        ASSERT_EQ(cut.height, h);
        if (name != std::string("turned")) {  // a lossless crop is the picture's own pixels
            for (int j = 0; j < h; ++j)
                for (int i = 0; i < w; ++i)
                    ASSERT_EQ(cut.pixels[static_cast<std::size_t>(j * w + i)],
                              picture.pixels[static_cast<std::size_t>((y + j) * picture.width + x + i)]);
        }
        // The mask is the library's, of the map the run computed.
        std::vector<double> map;
        ASSERT_EQ(computeSaliencyMap(picture.view(), map, true), Status::Ok);
        std::vector<std::uint8_t> expected(map.size());
        ASSERT_EQ(saliencyMask({map.data(), picture.width, picture.height, static_cast<std::size_t>(picture.width)},
                               {Threshold::Otsu, 0}, expected.data(), expected.size()),
                  Status::Ok);
        const Picture mask = load(base + "_mask.png");
        ASSERT_EQ(mask.pixels.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(mask.pixels[i], expected[i] * 0x010101u) << i;
        // The thumbnail is the subject's window of its own aspect, 32:18 (not 18:32), resampled.
        if (name != std::string("turned")) {
            std::vector<double> detail;
            ASSERT_EQ(pictureDetail(picture.view(), detail), Status::Ok);
            const auto stride = static_cast<std::size_t>(picture.width);
            Crop window;
            ASSERT_EQ(subjectCropForAspectOfPicture({map.data(), picture.width, picture.height, stride},
                                                    {detail.data(), picture.width, picture.height, stride},
                                                    picture.width, picture.height, 32, 18, window),
                      Status::Ok);
            Picture resampled;
            const std::size_t at = static_cast<std::size_t>(window.y * picture.width + window.x);
            ASSERT_EQ(resizePicture({picture.pixels.data() + at, window.width, window.height,
                                     static_cast<std::size_t>(picture.width)},
                                    32, 18, resampled),
                      Status::Ok);
            EXPECT_EQ(thumb.pixels, resampled.pixels);
        }
    }
    const std::string square = lines[dir / "in/square.bmp"];
    const int cx = field(square.substr(square.find("\"crop\":")), "\"x\":");
    EXPECT_LE(cx, 80);
    EXPECT_GE(cx + 80, 100);
    // Resumed: the crops and masks are there, so every input is skipped; and none of them is
    // taken for an input by the walk.
    const auto [again, resumed] = batch(
        {"-q", "--crop", "1:1", "--mask=otsu", "--thumbnail", "32x18", "--skip-existing", "--report", "-", dir / "in"});
    EXPECT_EQ(again, 0);
    EXPECT_EQ(std::count(resumed.begin(), resumed.end(), '\n'), 3);
    EXPECT_EQ(resumed.find("\"written\""), std::string::npos) << resumed;
}

// Without a map, on a picture reduced to 300 pixels a side: the crop still holds the
// square, of exactly the aspect asked for, in the full picture's pixels; the mask has the
// picture's size.
TEST(BatchDecisions, DecisionsAloneOnAReducedPicture) {
    if (!hasPictureCodecs()) GTEST_SKIP() << "built without PNG and JPEG";
    test::TempDir dir;
    std::vector<std::uint32_t> plain(1500 * 900, 0x202020);
    for (int y = 600; y < 700; ++y)
        for (int x = 1200; x < 1300; ++x) plain[static_cast<std::size_t>(y * 1500 + x)] = 0xE0F040;
    test::writeFile(dir / "big.bmp", test::makeBmp24(1500, 900, plain));
    const auto [status, report] =
        batch({"-q", "--no-map", "--decide-at", "300", "--crop", "4:5", "--mask", "--report", "-", dir / "big.bmp"});
    ASSERT_EQ(status, 0) << report;
    EXPECT_FALSE(fs::exists(dir / "big_saliency.bmp"));
    const std::string crop = report.substr(report.find("\"crop\":"));
    const int x = field(crop, "\"x\":"), y = field(crop, "\"y\":");
    EXPECT_EQ(field(crop, "\"width\":"), 720);
    EXPECT_EQ(field(crop, "\"height\":"), 900);
    EXPECT_LE(x, 1200);
    EXPECT_GE(x + 720, 1300);
    EXPECT_EQ(y, 0);
    const Picture cut = load(dir / "big_crop.png");
    EXPECT_EQ(cut.width, 720);
    EXPECT_EQ(cut.pixels[static_cast<std::size_t>(650 * 720 + 1250 - x)], 0xE0F040u);
    const Picture mask = load(dir / "big_mask.png");
    EXPECT_EQ(mask.width, 1500);
    EXPECT_EQ(mask.pixels[static_cast<std::size_t>(650 * 1500 + 1250)], 0xFFFFFFu);
    EXPECT_EQ(mask.pixels[0], 0u);
    // Nothing cut: a JPEG decoded shrunk, its answers still in its pixels as shown.
    {
        fs::copy_file(std::string(ORLIVANE_TEST_DATA) + "/pictures/exif6.jpg", dir / "turned.jpg");
        const Picture shown = load(dir / "turned.jpg");
        const auto [shrunk, line] =
            batch({"-q", "--no-map", "--decide-at", "10", "--mask", "--report", "-", dir / "turned.jpg"});
        ASSERT_EQ(shrunk, 0) << line;
        EXPECT_EQ(field(line, "\"width\":"), shown.width);
        EXPECT_EQ(field(line, "\"height\":"), shown.height);
        const Picture turnedMask = load(dir / "turned_mask.png");
        EXPECT_EQ(turnedMask.width, shown.width);
        EXPECT_EQ(turnedMask.height, shown.height);
    }
    EXPECT_EQ(parseBatchCommand({"--no-map", "x"}).what, ParsedCommand::UsageError);
    EXPECT_EQ(parseBatchCommand({"--no-map", "--overlay", "--crop", "1:1", "x"}).what, ParsedCommand::UsageError);
}

// A lossless picture's decisions are the same whether or not its pixels are cut: the
// picture decoded whole and reduced, or reduced as it decodes, gives the same map.
TEST(BatchDecisions, CuttingDecidesAsTheReportAlone) {
    if (!hasPictureCodecs()) GTEST_SKIP() << "built without PNG and JPEG";
    test::TempDir dir;
    std::vector<std::uint32_t> pixels(961 * 641);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const std::uint32_t x = static_cast<std::uint32_t>(i % 961), y = static_cast<std::uint32_t>(i / 961);
        pixels[i] = ((x * 7 + y * 3) % 97) * 0x010101u + ((x > 600 && x < 760 && y > 200 && y < 420) ? 0xA03000u : 0u);
    }
    ASSERT_EQ(savePng(dir / "wide.png", PictureView{pixels.data(), 961, 641, 961}, PngChannels::Rgb), Status::Ok);
    test::writeFile(dir / "wide.bmp", test::makeBmp24(961, 641, pixels));
    for (const char* name : {"wide.png", "wide.bmp"}) {
        SCOPED_TRACE(name);
        const auto [alone, report] = batch({"-q", "--no-map", "--decide-at", "200", "--report", "-", dir / name});
        ASSERT_EQ(alone, 0) << report;
        const auto [cut, cutReport] = batch({"-q", "--no-map", "--decide-at", "200", "--crop", "1:1", "--thumbnail",
                                             "40x40", "--mask", "--report", "-", dir / name});
        ASSERT_EQ(cut, 0) << cutReport;
        // The focus, box and regions: the same map's figures.
        const auto figures = [](const std::string& line) {
            const std::size_t from = line.find("\"focus\":"), to = line.find("]", line.find("\"regions\":"));
            return from == std::string::npos || to == std::string::npos ? line : line.substr(from, to - from);
        };
        EXPECT_EQ(figures(cutReport), figures(report));
        EXPECT_NE(figures(report).find("\"pixels\":"), std::string::npos) << report;
    }
}

// A picture of more regions than a report gives: the report has the library's first
// kReportedRegions of them, in their order, no more.
TEST(BatchDecisions, TheReportGivesTheFirstRegionsOnly) {
    if (!hasPictureCodecs()) GTEST_SKIP() << "the map's regions come with its mask, a PNG file";
    test::TempDir dir;
    std::vector<std::uint32_t> pixels(150 * 70, 0x181818);
    for (int k = 0; k < 8; ++k)  // squares growing to the right, so each ranks apart
        for (int y = 20; y < 28 + k; ++y)
            for (int x = 5 + 18 * k; x < 13 + 18 * k + k; ++x) pixels[static_cast<std::size_t>(y * 150 + x)] = 0xE8E040;
    test::writeFile(dir / "many.bmp", test::makeBmp24(150, 70, pixels));
    // The map's regions (a threshold given), which are many here.
    const auto [status, line] = batch({"-q", "--mask=adaptive", "--report", "-", dir / "many.bmp"});
    ASSERT_EQ(status, 0) << line;
    const Picture picture = load(dir / "many.bmp");
    std::vector<double> map;
    ASSERT_EQ(computeSaliencyMap(picture.view(), map, true), Status::Ok);
    const MapView view{map.data(), picture.width, picture.height, static_cast<std::size_t>(picture.width)};
    std::vector<std::uint8_t> mask(map.size());
    ASSERT_EQ(saliencyMask(view, Threshold{}, mask.data(), mask.size()), Status::Ok);
    std::vector<Region> all;
    ASSERT_EQ(salientRegions(mask.data(), mask.size(), view, 100, all), Status::Ok);
    ASSERT_GT(all.size(), kReportedRegions);
    std::string regions = line.substr(line.find("\"regions\":"));
    for (std::size_t i = 0; i < kReportedRegions; ++i) {
        SCOPED_TRACE(i);
        const std::size_t next = regions.find("{\"x\":");
        ASSERT_NE(next, std::string::npos) << line;
        regions = regions.substr(next + 1);
        EXPECT_EQ(field(regions, "\"x\":"), all[i].x);
        EXPECT_EQ(field(regions, "\"width\":"), all[i].width);
        EXPECT_EQ(field(regions, "\"pixels\":"), all[i].pixels);
    }
    EXPECT_EQ(regions.find("{\"x\":"), std::string::npos) << line;
}

// Without a map, the decisions' files are the run's outputs all the same: one written by two
// inputs is refused for the second, and --skip-existing finds them done.
TEST(BatchDecisions, NoMapOutputsArePlannedAndResumed) {
    if (!hasPictureCodecs()) GTEST_SKIP() << "built without PNG and JPEG";
    test::TempDir dir;
    fs::create_directories(dir / "in");
    for (const char* name : {"a.jpg", "a.jpeg"})
        fs::copy_file(std::string(ORLIVANE_TEST_DATA) + "/pictures/baseline.jpg", dir / ("in/" + std::string(name)));
    const auto [twice, lines] = batch({"-q", "--no-map", "--thumbnail", "12x5", "--report", "-", dir / "in"});
    EXPECT_NE(twice, 0) << lines;
    EXPECT_NE(lines.find("another input already writes " + (dir / "in/a_thumb.jpg")), std::string::npos) << lines;
    fs::remove(dir / "in/a.jpeg");
    const std::vector<std::string> args = {"-q",   "--no-map", "--mask", "--thumbnail",
                                           "12x5", "--report", "-",      dir / "in"};
    const auto [first, written] = batch(args);
    ASSERT_EQ(first, 0) << written;
    ASSERT_NE(written.find("\"written\""), std::string::npos) << written;
    std::vector<std::string> again = args;
    again.insert(again.begin(), "--skip-existing");
    const auto [second, skipped] = batch(again);
    EXPECT_EQ(second, 0);
    EXPECT_NE(skipped.find("\"skipped\""), std::string::npos) << skipped;
    EXPECT_EQ(skipped.find("\"written\""), std::string::npos) << skipped;
    // Made with other settings, the files are made again: a tighter window allowed, or the
    // map's mask where the subject's was.
    for (const std::vector<std::string>& other :
         {std::vector<std::string>{"--min-scale", "0.5"}, std::vector<std::string>{"--mask=adaptive"}}) {
        std::vector<std::string> changed = again;
        if (other[0] == "--mask=adaptive") *std::find(changed.begin(), changed.end(), "--mask") = other[0];
        else changed.insert(changed.begin(), other.begin(), other.end());
        const auto [third, redone] = batch(changed);
        EXPECT_EQ(third, 0);
        EXPECT_NE(redone.find("\"written\""), std::string::npos) << other[0] << ": " << redone;
    }
}

// A crop or a thumbnail the picture does not hold is said in the report; a thumbnail is
// never upsampled without --enlarge: it is then the largest window of its aspect, as it is.
TEST(BatchDecisions, SmallerThanAskedIsSaidAndNeverEnlargedUnlessAsked) {
    if (!hasPictureCodecs()) GTEST_SKIP() << "built without PNG and JPEG";
    test::TempDir dir;
    const std::vector<std::uint32_t> pixels = test::randomPixels(64 * 43, 7, 30);
    test::writeFile(dir / "p.bmp", test::makeBmp24(64, 43, pixels));
    const Picture picture = load(dir / "p.bmp");
    std::vector<double> map;
    ASSERT_EQ(computeSaliencyMap(picture.view(), map, true), Status::Ok);
    const MapView view{map.data(), 64, 43, 64};
    std::vector<double> detail;
    ASSERT_EQ(pictureDetail(picture.view(), detail), Status::Ok);
    const MapView detailView{detail.data(), 64, 43, 64};
    const struct {
        std::vector<std::string> args;
        std::string crop;               // the report's crop from its width on, or "" for none
        std::string thumbnail;          // the report's thumbnail, or ""
        std::int32_t aspectW, aspectH;  // of the thumbnail's window
    } cases[] = {
        {{"--crop", "100x100"}, "\"width\":64,\"height\":43,\"smaller_than_asked\":true}", "", 0, 0},
        {{"--crop", "30x20"}, "\"width\":30,\"height\":20}", "", 0, 0},
        {{"--crop", "100:1"}, "\"width\":64,\"height\":1}", "", 0, 0},  // an aspect fits: nothing less
        {{"--thumbnail", "100x100"}, "", "{\"width\":43,\"height\":43,\"smaller_than_asked\":true}", 1, 1},
        {{"--thumbnail", "100x50"}, "", "{\"width\":64,\"height\":32,\"smaller_than_asked\":true}", 2, 1},
        {{"--thumbnail", "100x100", "--enlarge"}, "", "{\"width\":100,\"height\":100}", 1, 1},
        {{"--thumbnail", "20x9"}, "", "{\"width\":20,\"height\":9}", 20, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> args = {"-q", "--report", "-", "-o", dir / "out"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(dir / "p.bmp");
        const auto [status, line] = batch(args);
        ASSERT_EQ(status, 0) << line;
        const std::size_t crop = line.find("\"crop\":{");
        EXPECT_EQ(crop == std::string::npos ? "" : line.substr(line.find("\"width\"", crop), c.crop.size()), c.crop);
        const std::size_t thumbnail = line.find("\"thumbnail\":");
        EXPECT_EQ(thumbnail == std::string::npos ? "" : line.substr(thumbnail + 12, c.thumbnail.size()), c.thumbnail);
        if (c.aspectW == 0) continue;
        // The file: the subject's window of its aspect, resampled only to a size it holds or with
        // --enlarge.
        const Picture thumb = load(dir / "out/p_thumb.png");
        Crop window;
        ASSERT_EQ(subjectCropForAspectOfPicture(view, detailView, 64, 43, c.aspectW, c.aspectH, window), Status::Ok);
        const PictureView cut{picture.pixels.data() + window.y * 64 + window.x, window.width, window.height, 64};
        Picture expected;
        ASSERT_EQ(resizePicture(cut, thumb.width, thumb.height, expected), Status::Ok);
        EXPECT_EQ(thumb.pixels, expected.pixels);
        if (thumb.width == window.width) {  // taken as it is: the picture's own pixels
            for (std::int32_t y = 0; y < thumb.height; ++y)
                for (std::int32_t x = 0; x < thumb.width; ++x)
                    ASSERT_EQ(thumb.pixels[static_cast<std::size_t>(y * thumb.width + x)],
                              picture.pixels[static_cast<std::size_t>((window.y + y) * 64 + window.x + x)]);
        }
    }
}

TEST(BatchDecisions, OptionsAreReadOrRefused) {
    const struct {
        std::vector<std::string> args;
        bool ok;
    } cases[] = {
        {{"--crop", "16:9", "x"}, true},
        {{"--crop", "300x200", "x"}, true},
        {{"--crop", "0:1", "x"}, false},
        {{"--crop", "16-9", "x"}, false},
        {{"--crop", "1:2x3", "x"}, false},
        {{"--quality", "0", "x"}, false},
        {{"--quality", "75", "x"}, true},
        {{"--mask", "x"}, true},
        {{"--mask=top5%", "x"}, true},
        {{"--mask=40", "x"}, true},
        {{"--mask"}, false},
        {{"--thumbnail", "64x64", "x"}, true},
        {{"--thumbnail", "64:64", "x"}, false},
        {{"--min-scale", "0.6", "--crop", "4:5", "x"}, true},
        {{"--min-scale", "1", "x"}, true},
        {{"--min-scale", "0", "x"}, false},
        {{"--min-scale", "1.01", "x"}, false},
        {{"--min-scale", "-0.5", "x"}, false},
        {{"--min-scale", "nan", "x"}, false},
        {{"--min-scale", ".5", "x"}, false},
        {{"--crops", "3", "--crop", "1:1", "--report", "-", "x"}, true},
        {{"--crops", "100", "--crop", "1:1", "--report", "-", "x"}, true},
        {{"--crops", "101", "--crop", "1:1", "--report", "-", "x"}, false},
        {{"--crops", "0", "--crop", "1:1", "--report", "-", "x"}, false},
        {{"--crops", "3", "--report", "-", "x"}, false},  // nothing to rank
        {{"--crops", "3", "--crop", "1:1", "x"}, false},  // nowhere to list them
    };
    for (const auto& c : cases) {
        const ParsedCommand command = parseBatchCommand(c.args);
        EXPECT_EQ(command.what == ParsedCommand::Run, c.ok) << c.args[0] << " " << c.args[1] << ": " << command.error;
    }
    // A refused value is repeated in the error.
    for (const auto& [option, value] : std::vector<std::pair<std::string, std::string>>{
             {"--min-scale", "1.5"}, {"--min-scale", "0"}, {"--crops", "101"}, {"--crops", "x3"}}) {
        const ParsedCommand command = parseBatchCommand({option, value, "--crop", "1:1", "--report", "-", "x"});
        EXPECT_NE(command.error.find(option), std::string::npos) << command.error;
        EXPECT_NE(command.error.find("'" + value + "'"), std::string::npos) << command.error;
    }
    const ParsedCommand scaled =
        parseBatchCommand({"--min-scale=0.625", "--crops=7", "--crop", "1:1", "--report", "-", "x"});
    EXPECT_EQ(scaled.options.run.decisions.minScale, 0.625);
    EXPECT_EQ(scaled.options.run.decisions.crops, 7u);
    // A bare --mask is the subject's; a threshold makes it the map's.
    EXPECT_TRUE(parseBatchCommand({"--mask", "x"}).options.run.decisions.subjectMask);
    EXPECT_FALSE(parseBatchCommand({"--mask=adaptive", "x"}).options.run.decisions.subjectMask);
    EXPECT_TRUE(parseBatchCommand({"--report", "-", "x"}).options.run.decisions.subjectMask);
    const ParsedCommand top = parseBatchCommand({"--mask=top5%", "x"});
    EXPECT_EQ(top.options.run.decisions.threshold.kind, Threshold::TopPercent);
    EXPECT_EQ(top.options.run.decisions.threshold.value, 5.0);
    EXPECT_EQ(top.options.paths, std::vector<std::string>{"x"});
}

}  // namespace
}  // namespace orlivane

namespace orlivane {
namespace {

// The payload of a JPEG's first APP1 segment, or empty.
test::Bytes app1Of(const test::Bytes& jpeg) {
    for (std::size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xFF;) {
        const std::size_t n = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
        if (jpeg[at + 1] == 0xE1) return test::Bytes(jpeg.begin() + at + 4, jpeg.begin() + at + 2 + n);
        if (jpeg[at + 1] == 0xDA) break;
        at += 2 + n;
    }
    return {};
}

// A JPEG crop carries its photograph's EXIF, the Orientation made 1 where the crop was cut from the
// turned picture and kept where --keep-orientation kept the stored one. Big-endian EXIF, where a
// value written in the wrong byte order would read 256.
TEST(BatchDecisions, JpegCropsKeepTheirPhotographsExif) {
    if (!hasPictureCodecs()) GTEST_SKIP() << "built without PNG and JPEG";
    test::TempDir dir;
    std::vector<std::uint8_t> jpeg;
    const std::vector<std::uint32_t> pixels = test::randomPixels(40 * 24, 11, 6);
    ASSERT_EQ(encodeJpeg(viewOf(pixels, 40, 24), 90, jpeg).status, Status::Ok);
    // "Exif\0\0", MM, IFD0 of Make ("Cam", in place) and Orientation 6, then no next IFD.
    const test::Bytes exif = {'E', 'x', 'i', 'f', 0,   0, 'M', 'M',  0, 42, 0, 0, 0, 8, 0, 2, 1, 0x0F, 0, 2, 0, 0,
                              0,   4,   'C', 'a', 'm', 0, 1,   0x12, 0, 3,  0, 0, 0, 1, 0, 6, 0, 0,    0, 0, 0, 0};
    test::Bytes file = {0xFF, 0xD8, 0xFF, 0xE1, 0, static_cast<std::uint8_t>(exif.size() + 2)};
    test::append(file, exif);
    test::append(file, test::Bytes(jpeg.begin() + 2, jpeg.end()));
    fs::create_directories(dir / "in");
    test::writeFile(dir / "in/p.jpg", file);
    for (const bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "kept as stored" : "turned upright");
        std::vector<std::string> args = {"-q", "--no-map", "--crop", "1:1", "-o", dir / (kept ? "kept/" : "up/")};
        if (kept) args.push_back("--keep-orientation");
        args.push_back(dir / "in");
        ASSERT_EQ(batch(args).first, 0);
        const test::Bytes crop = test::readFile(dir / (kept ? "kept/p_crop.jpg" : "up/p_crop.jpg"));
        test::Bytes expected = exif;
        if (!kept) expected[6 + 8 + 2 + 12 + 9] = 1;  // the Orientation entry's value, low byte
        EXPECT_EQ(app1Of(crop), expected);
        Picture cut;
        ASSERT_EQ(decodePicture(crop.data(), crop.size(), cut).status, Status::Ok);
        EXPECT_EQ(std::make_pair(cut.width, cut.height), std::make_pair(24, 24));
    }
}

}  // namespace
}  // namespace orlivane
