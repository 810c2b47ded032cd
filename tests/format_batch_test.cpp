// The optional formats through the batch tool: WebP and TIFF inputs, WebP outputs, and a
// folder of every format this build reads mapped as the same pixels as PNG.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "batch.h"
#include "format_fixtures.h"
#include "orlivane/pictures.h"
#include "orlivane/saliency.h"
#include "temp_dir.h"

namespace orlivane {
namespace {

namespace fs = std::filesystem;
using test::batchRun;
using test::kHeight;
using test::kWidth;
using test::mapOf;
using test::patternPixels;
using test::pixelsOf;
#ifdef ORLIVANE_HAVE_WEBP
using test::webpOf;
#endif
#ifdef ORLIVANE_HAVE_TIFF
using test::rgbTiff;
#endif
#ifdef ORLIVANE_HAVE_GIF
using test::gifOf;
#endif
#ifdef ORLIVANE_HAVE_CODECS
using test::cmykJpeg;
#endif
#ifdef ORLIVANE_HAVE_HEIF
using test::heifOf;
#endif
using test::Bytes;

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
