#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "bmp_fixture.h"
#include "orlivane/batch.h"
#include "orlivane/picture_run.h"
#include "reference_saliency.h"
#include "run_program.h"
#include "temp_dir.h"

namespace orlivane {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

struct BatchResult {
    int status;
    std::string out, err;
};

std::string readAll(std::FILE* f) {
    std::rewind(f);
    std::string text;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
    std::fclose(f);
    return text;
}

BatchResult batch(const std::vector<std::string>& args, const std::string& input = "") {
    std::FILE* in = std::tmpfile();
    std::fputs(input.c_str(), in);
    std::rewind(in);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    BatchResult r;
    r.status = runBatch(args, in, out, err);
    std::fclose(in);
    r.out = readAll(out);
    r.err = readAll(err);
    return r;
}

// The summary line without its seconds.
std::string counts(const std::string& out) { return out.substr(0, out.rfind(',')); }

// The map Orlivane writes for a picture, by running it.
Bytes orlivaneMap(const std::string& input) {
    test::TempDir dir;
    test::runProgram(ORLIVANE_EXE, {input, dir.path() + "/"}, dir.path());
    return test::readFile(dir / (fs::path(input).stem().string() + "_saliency.bmp"));
}

void writePicture(const std::string& path, std::int32_t w, std::int32_t h, std::uint32_t seed) {
    fs::create_directories(fs::path(path).parent_path());
    test::writeFile(path, test::makeBmp24(w, h, test::randomPixels(static_cast<std::size_t>(w * h), seed)));
}

// good pictures in a tree, one bad file, and two pictures named alike in different folders.
void makeTree(const test::TempDir& dir) {
    writePicture(dir / "in/cat.bmp", 7, 5, 1);
    writePicture(dir / "in/sub/cat.BMP", 4, 9, 2);
    writePicture(dir / "in/sub/deeper/dog.bmp", 12, 3, 3);
    test::writeFile(dir / "in/broken.bmp", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'B', 'M', 'P'});
    test::writeFile(dir / "in/notes.txt", Bytes{'x'});
}

TEST(Batch, WalksAFolderAndWritesWhatOrlivaneWrites) {
    test::TempDir dir;
    makeTree(dir);
    const BatchResult r = batch({"-r", "-q", "-o", dir / "out", dir / "in"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(counts(r.out), "3 maps written, 1 failed, 0 skipped");
    EXPECT_EQ(r.err, (dir / "in/broken.bmp") + ": Not a valid BMP File\n");
    EXPECT_EQ(test::readFile(dir / "out/cat_saliency.bmp"), orlivaneMap(dir / "in/cat.bmp"));
    EXPECT_EQ(test::readFile(dir / "out/sub/cat_saliency.bmp"), orlivaneMap(dir / "in/sub/cat.BMP"));
    EXPECT_EQ(test::readFile(dir / "out/sub/deeper/dog_saliency.bmp"), orlivaneMap(dir / "in/sub/deeper/dog.bmp"));
    // Without -r only the folder itself; without -o each map lands beside its input.
    const BatchResult flat = batch({"-q", dir / "in"});
    EXPECT_EQ(counts(flat.out), "1 maps written, 1 failed, 0 skipped");
    EXPECT_EQ(test::readFile(dir / "in/cat_saliency.bmp"), orlivaneMap(dir / "in/cat.bmp"));
    // A second walk leaves the maps it wrote alone.
    EXPECT_EQ(counts(batch({"-q", dir / "in"}).out), "1 maps written, 1 failed, 0 skipped");
}

TEST(Batch, SameOutputNameTwiceIsAnErrorForTheSecond) {
    test::TempDir dir;
    makeTree(dir);
    const std::string first = dir / "in/cat.bmp", second = dir / "in/sub/cat.BMP";
    const BatchResult r = batch({"-q", "-o", dir / "out", second, first});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(second + ": another input already writes"), std::string::npos) << r.err;
    // The sorted order decides: in/cat.bmp comes first and keeps its map.
    EXPECT_EQ(test::readFile(dir / "out/cat_saliency.bmp"), orlivaneMap(first));
}

TEST(Batch, OneJobOrEightGiveTheSameFiles) {
    test::TempDir dir;
    for (int i = 0; i < 12; ++i) writePicture(dir / ("in/p" + std::to_string(i) + ".bmp"), 5 + i, 9 - i % 4, 10 + i);
    EXPECT_EQ(batch({"-q", "-j", "1", "-o", dir / "one", dir / "in"}).status, 0);
    EXPECT_EQ(batch({"-q", "-j", "8", "--overlay", "-o", dir / "eight", dir / "in"}).status, 0);
    for (int i = 0; i < 12; ++i) {
        const std::string name = "p" + std::to_string(i) + "_saliency.bmp";
        EXPECT_EQ(test::readFile(dir / ("one/" + name)), test::readFile(dir / ("eight/" + name))) << name;
    }
}

TEST(Batch, ShardsCoverEveryInputOnce) {
    test::TempDir dir;
    for (int i = 0; i < 10; ++i) writePicture(dir / ("in/p" + std::to_string(i) + ".bmp"), 3, 2, 30 + i);
    std::size_t total = 0;
    for (int k = 0; k < 3; ++k) {
        const BatchResult r = batch({"-q", "--shard", std::to_string(k) + "/3", "-o", dir / ("s" + std::to_string(k)), dir / "in"});
        EXPECT_EQ(r.status, 0);
        std::size_t files = 0;
        for (const auto& e : fs::directory_iterator(dir / ("s" + std::to_string(k)))) files += e.is_regular_file();
        EXPECT_EQ(r.out.substr(0, r.out.find(" maps")), std::to_string(files));
        total += files;
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(test::fileExists(dir / ("s" + std::to_string(k) + "/p" + std::to_string(i) + "_saliency.bmp")),
                      i % 3 == k);  // p0..p9 sort in that order
    }
    EXPECT_EQ(total, 10u);
}

TEST(Batch, OverlayBlendsThePictureWithTheColourMap) {
    test::TempDir dir;
    const std::vector<std::uint32_t> pixels = test::randomPixels(6 * 4, 77);
    test::writeFile(dir / "tiny.bmp", test::makeBmp24(6, 4, pixels));
    ASSERT_EQ(batch({"-q", "--overlay", dir / "tiny.bmp"}).status, 0);
    std::vector<std::uint32_t> expected;
    const std::vector<double> map = reference::saliency(pixels, 6, 4, true);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const auto gray = static_cast<std::size_t>(map[i] + 0.5);
        expected.push_back(blendHalf(pixels[i], overlayColourMap()[gray]));
    }
    EXPECT_EQ(test::readFile(dir / "tiny_overlay.bmp"), test::makeBmp24(6, 4, expected));
    // The ramp's ends and a blend worked by hand.
    EXPECT_EQ(overlayColourMap()[0], 0x000004u);
    EXPECT_EQ(overlayColourMap()[255], 0xFCFFA4u);
    EXPECT_EQ(blendHalf(0x0000FF, 0x000000), 0x000080u);
    EXPECT_EQ(blendHalf(0x102030, 0x112233), 0x112132u);
}

TEST(Batch, NamesFromStandardInput) {
    test::TempDir dir;
    writePicture(dir / "a.bmp", 3, 3, 5);
    writePicture(dir / "b.bmp", 2, 4, 6);
    const BatchResult r = batch({"-q", "-"}, (dir / "b.bmp") + "\n" + (dir / "a.bmp") + "\r\n\n" + (dir / "missing.bmp") + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(counts(r.out), "2 maps written, 1 failed, 0 skipped");
    EXPECT_EQ(r.err, (dir / "missing.bmp") + ": Can't open file for reading :\n" + (dir / "missing.bmp") + "\n");
    EXPECT_TRUE(test::fileExists(dir / "a_saliency.bmp") && test::fileExists(dir / "b_saliency.bmp"));
}

TEST(Batch, UsageErrorsHelpAndVersion) {
    const std::vector<std::vector<std::string>> errors = {
        {}, {"-j", "0", "x"}, {"-j"}, {"--shard", "3/3", "x"}, {"--shard", "1", "x"}, {"--bogus", "x"}, {"-", "x"}, {"-o"}};
    for (const auto& args : errors) {
        const BatchResult r = batch(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("Usage: orlivane-batch"), std::string::npos);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(batch({"--help"}).status, 0);
    EXPECT_EQ(batch({"--help"}).out.substr(0, 21), "Usage: orlivane-batch");
    EXPECT_EQ(batch({"--version"}).out, "orlivane-batch 1.0.0\n");
}

}  // namespace
}  // namespace orlivane
