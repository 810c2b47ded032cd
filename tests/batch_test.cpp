#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "bmp_fixture.h"
#include "orlivane/bmp.h"
#include "orlivane/pictures.h"
#include "orlivane/saliency.h"
#include "batch.h"
#include "batch_executor.h"
#include "batch_options.h"
#include "batch_texts.h"
#include "batch_run.h"
#include "picture_run.h"
#include "reference_saliency.h"
#include "run_program.h"
#include "streams.h"
#include "temp_dir.h"

namespace orlivane {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using namespace test::batch_run;  // batch(), counts(), writePicture()

// The map Orlivane writes for a picture, by running it.
Bytes orlivaneMap(const std::string& input) {
    test::TempDir dir;
    test::runProgram(ORLIVANE_EXE, {input, dir.path() + "/"}, dir.path());
    return test::readFile(dir / (fs::path(input).stem().string() + "_saliency.bmp"));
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
    // What a walk passes over is counted by kind, never taken for a picture.
    EXPECT_EQ(counts(r.out),
              "3 maps written, 1 failed, 0 skipped (already done), 0 left to other shards, 1 not read (1 TXT)");
    EXPECT_EQ(r.err, (dir / "in/broken.bmp") + ": not a picture this build reads\n");
    EXPECT_EQ(test::readFile(dir / "out/cat_saliency.bmp"), orlivaneMap(dir / "in/cat.bmp"));
    EXPECT_EQ(test::readFile(dir / "out/sub/cat_saliency.bmp"), orlivaneMap(dir / "in/sub/cat.BMP"));
    EXPECT_EQ(test::readFile(dir / "out/sub/deeper/dog_saliency.bmp"), orlivaneMap(dir / "in/sub/deeper/dog.bmp"));
    // Without -r only the folder itself; without -o each map lands beside its input.
    const BatchResult flat = batch({"-q", dir / "in"});
    EXPECT_EQ(counts(flat.out),
              "1 maps written, 1 failed, 0 skipped (already done), 0 left to other shards, "
              "1 subfolder not entered (no -r), 1 not read (1 TXT)");
    EXPECT_EQ(test::readFile(dir / "in/cat_saliency.bmp"), orlivaneMap(dir / "in/cat.bmp"));
    // A second walk leaves the maps it wrote alone, and says so.
    EXPECT_EQ(counts(batch({"-q", dir / "in"}).out),
              "1 maps written, 1 failed, 0 skipped (already done), 0 left to other shards, 1 left out (named as this "
              "run's outputs), 1 subfolder not entered (no -r), 1 not read (1 TXT)");
}

TEST(Batch, SameOutputNameTwiceIsAnErrorForTheSecond) {
    test::TempDir dir;
    makeTree(dir);
    writePicture(dir / "in/cat.png", 3, 3, 9);  // a BMP named so is read by content
    const std::string first = dir / "in/cat.bmp", second = dir / "in/cat.png";
    const BatchResult r = batch({"-q", "-o", dir / "out", second, first});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(second + ": another input already writes"), std::string::npos) << r.err;
    // The sorted order decides: in/cat.bmp comes first and keeps its map.
    EXPECT_EQ(test::readFile(dir / "out/cat_saliency.bmp"), orlivaneMap(first));
}

// With -o, what lies below each PATH given is mirrored under DIR, as cp -r and rsync do: a
// folder's tree below it, a file named on the command line straight in DIR; a name read from
// standard input keeps its path as written, less a leading / and any .., as rsync's
// --files-from does.
TEST(Batch, OutputFolderMirrorsWhatLiesBelowEachPath) {
    test::TempDir dir;
    writePicture(dir / "coll/a/chelsea.bmp", 4, 3, 1);
    writePicture(dir / "coll/b/chelsea.bmp", 3, 4, 2);
    const std::string here = fs::current_path().string();
    fs::current_path(dir.path());
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string input;  // standard input
        std::vector<std::string> maps;
    } cases[] = {
        // Relative to the working folder, as find gives them; a blank line is no path.
        {"names from -",
         {"-"},
         "coll/a/chelsea.bmp\n./coll/../coll/b/chelsea.bmp\n   \n",
         {"coll/a/chelsea_saliency.bmp", "coll/coll/b/chelsea_saliency.bmp"}},
        {"a named file", {dir / "coll/a/chelsea.bmp"}, "", {"chelsea_saliency.bmp"}},
        {"a folder by its absolute path",
         {"-r", dir / "coll/"},
         "",
         {"a/chelsea_saliency.bmp", "b/chelsea_saliency.bmp"}},
        {"a subfolder", {dir / "coll/b"}, "", {"chelsea_saliency.bmp"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "m");
        std::vector<std::string> args = {"-q", "-o", "m"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const BatchResult r = batch(args, c.input);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> made;
        for (const auto& e : fs::recursive_directory_iterator(dir / "m"))
            if (e.is_regular_file()) made.push_back(fs::relative(e.path(), dir / "m").string());
        std::sort(made.begin(), made.end());
        EXPECT_EQ(made, c.maps);
    }
    // Two files of one name named from two folders land on one map: the second is refused.
    const BatchResult both = batch({"-q", "-o", "both", "coll/b/chelsea.bmp", "coll/a/chelsea.bmp"});
    fs::current_path(here);
    EXPECT_EQ(both.status, 1);
    EXPECT_EQ(both.err, "coll/b/chelsea.bmp: another input already writes both/chelsea_saliency.bmp\n");
    EXPECT_EQ(test::readFile(dir / "both/chelsea_saliency.bmp"), orlivaneMap(dir / "coll/a/chelsea.bmp"));
}

TEST(Batch, OneJobOrEightOrLowMemoryGiveTheSameFiles) {
    test::TempDir dir;
    for (int i = 0; i < 12; ++i) writePicture(dir / ("in/p" + std::to_string(i) + ".bmp"), 5 + i, 9 - i % 4, 10 + i);
    // Three large ones sort last ("q" after "p"), each computed on several threads once the
    // small ones are done.
    writePicture(dir / "in/q12.bmp", 900, 700, 3);
    writePicture(dir / "in/q13.bmp", 700, 900, 4);
    writePicture(dir / "in/q14.bmp", 300, 200, 5, 40);  // few colours: numbered
    EXPECT_EQ(batch({"-q", "-j", "1", "-o", dir / "one", dir / "in"}).status, 0);
    EXPECT_EQ(batch({"-q", "-j", "8", "--overlay", "-o", dir / "eight", dir / "in"}).status, 0);
    EXPECT_EQ(batch({"-q", "-j", "2", "--low-memory", "--overlay", "-o", dir / "lean", dir / "in"}).status, 0);
    for (int i = 0; i < 15; ++i) {
        for (const char* kind : {"_saliency.bmp", "_overlay.bmp"}) {
            const std::string name = (i < 12 ? "p" : "q") + std::to_string(i) + kind;
            EXPECT_EQ(test::readFile(dir / ("lean/" + name)), test::readFile(dir / ("eight/" + name))) << name;
            if (kind[1] == 's') {
                EXPECT_EQ(test::readFile(dir / ("one/" + name)), test::readFile(dir / ("eight/" + name))) << name;
            }
        }
    }
    EXPECT_EQ(test::readFile(dir / "one/q12_saliency.bmp"), orlivaneMap(dir / "in/q12.bmp"));
}

TEST(Batch, ShardsCoverEveryInputOnce) {
    test::TempDir dir;
    for (int i = 0; i < 10; ++i) writePicture(dir / ("in/p" + std::to_string(i) + ".bmp"), 3, 2, 30 + i);
    std::size_t total = 0;
    for (int k = 0; k < 3; ++k) {
        const BatchResult r =
            batch({"-q", "--shard", std::to_string(k) + "/3", "-o", dir / ("s" + std::to_string(k)), dir / "in"});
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

// The overlay as saliency.h documents it, worked out here without the product's own tables:
// anchors A at g = 0, 255/8, ..., 255; i = 8g div 255, r = 8g - 255i; each channel
// (A[i](255 - r) + A[i+1] r + 127) div 255; blended (picture + colour + 1) div 2.
std::uint32_t documentedOverlay(std::uint32_t pixel, int g) {
    static const int anchors[9][3] = {{0, 0, 4},     {31, 12, 72},   {85, 15, 109},  {136, 34, 106}, {186, 54, 85},
                                      {227, 89, 51}, {249, 140, 10}, {249, 201, 50}, {252, 255, 164}};
    const int i = 8 * g / 255;
    const int r = 8 * g - 255 * i;
    std::uint32_t out = 0;
    for (int c = 0; c < 3; ++c) {
        const int next = i < 8 ? anchors[i + 1][c] : 0;  // at g = 255, r is 0
        const int colour = (anchors[i][c] * (255 - r) + next * r + 127) / 255;
        const int picture = static_cast<int>((pixel >> (16 - 8 * c)) & 0xFF);
        out |= static_cast<std::uint32_t>((picture + colour + 1) / 2) << (16 - 8 * c);
    }
    return out;
}

TEST(Batch, OverlayBlendsThePictureWithTheDocumentedColourMap) {
    // Hand-worked points of the formula itself: the ends, an anchor, a midway value.
    EXPECT_EQ(documentedOverlay(0, 0), 0x000002u);    // (0 + 4 + 1) / 2
    EXPECT_EQ(documentedOverlay(0, 255), 0x7E8052u);  // (252, 255, 164) halved, up
    EXPECT_EQ(documentedOverlay(0xFFFFFF, 255), 0xFEFFD2u);
    EXPECT_EQ(documentedOverlay(0, 32), 0x100624u);  // i = 1, r = 1: (31, 12, 72), halved
    test::TempDir dir;
    const std::vector<std::uint32_t> pixels = test::randomPixels(16 * 16, 77);
    test::writeFile(dir / "tiny.bmp", test::makeBmp24(16, 16, pixels));
    ASSERT_EQ(batch({"-q", "--overlay", dir / "tiny.bmp"}).status, 0);
    std::vector<std::uint32_t> expected;
    const std::vector<double> map = reference::saliency(pixels, 16, 16, true);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        expected.push_back(documentedOverlay(pixels[i], static_cast<int>(map[i] + 0.5)));
    EXPECT_EQ(test::readFile(dir / "tiny_overlay.bmp"), test::makeBmp24(16, 16, expected));
    // Every gray level through the product's ramp.
    for (int g = 0; g < 256; ++g)
        for (const std::uint32_t pixel : {0x000000u, 0x7F7F7Fu, 0xFFFFFFu, 0x12AB34u})
            ASSERT_EQ(blendHalf(pixel, overlayColourMap()[static_cast<std::size_t>(g)]), documentedOverlay(pixel, g))
                << g;
}

TEST(Batch, NamesFromStandardInput) {
    test::TempDir dir;
    writePicture(dir / "a.bmp", 3, 3, 5);
    writePicture(dir / "b.bmp", 2, 4, 6);
    const BatchResult r =
        batch({"-q", "-"}, (dir / "b.bmp") + "\n" + (dir / "a.bmp") + "\r\n\n" + (dir / "missing.bmp") + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(counts(r.out), "2 maps written, 1 failed, 0 skipped (already done), 0 left to other shards");
    // The path once, then the reason once.
    EXPECT_EQ(r.err, (dir / "missing.bmp") + ": Can't open file for reading: No such file or directory\n");
    EXPECT_TRUE(test::fileExists(dir / "a_saliency.bmp") && test::fileExists(dir / "b_saliency.bmp"));
}

// The gray map of a picture's decoded pixels, as the batch tool must write it.
std::vector<std::uint32_t> grayMapOf(const std::string& path) {
    Picture picture;
    EXPECT_EQ(loadPicture(path, picture).status, Status::Ok) << path;
    std::vector<double> map;
    EXPECT_EQ(computeSaliencyMap(picture.view(), map, true), Status::Ok);
    std::vector<std::uint32_t> gray(map.size());
    mapToGray(map.data(), map.size(), gray.data());
    return gray;
}

std::vector<std::uint32_t> pixelsOf(const std::string& path) {
    Picture picture;
    EXPECT_EQ(loadPicture(path, picture).status, Status::Ok) << path;
    return picture.pixels;
}

TEST(Batch, MixedFolderOfEveryFormat) {
    if (!hasPictureCodecs()) GTEST_SKIP() << "built without PNG and JPEG";
    test::TempDir dir;
    const std::string fixtures = std::string(ORLIVANE_TEST_DATA) + "/pictures/";
    fs::create_directories(dir / "in");
    for (const char* name : {"rgb8.png", "palette4-trns.png", "gray16.png", "progressive.jpg", "exif6.jpg", "pal8.bmp",
                             "rle8.bmp", "rgba32.bmp", "os2.bmp"})
        fs::copy_file(fixtures + name, dir / ("in/" + std::string(name)));
    fs::copy_file(fixtures + "baseline.jpg", dir / "in/photo.PNG");  // a JPEG named .png
    fs::copy_file(fixtures + "cmyk.jpg", dir / "in/cmyk.jpeg");
    test::writeFile(dir / "in/notes.txt", Bytes{'h', 'i'});
    const Bytes png8 = test::readFile(fixtures + "rgb8.png");
    test::writeFile(dir / "in/cut.png", Bytes(png8.begin(), png8.begin() + 70));  // the header and part of the data
    // BMP maps of every format, as Orlivane writes them.
    const BatchResult r = batch({"-q", "--format", "bmp", dir / "in"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(counts(r.out),
              "11 maps written, 1 failed, 0 skipped (already done), 0 left to other shards, 1 not read (1 TXT)");
    EXPECT_NE(r.err.find((dir / "in/cut.png") + ": Corrupt PNG file: "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("notes.txt"), std::string::npos);  // a walk takes picture names only
    for (const char* name :
         {"rgb8", "palette4-trns", "gray16", "progressive", "exif6", "pal8", "rle8", "rgba32", "os2", "cmyk"}) {
        SCOPED_TRACE(name);
        const std::string map = dir / ("in/" + std::string(name) + "_saliency.bmp");
        std::string input;
        for (const auto& e : fs::directory_iterator(dir / "in"))
            if (e.path().stem() == name && e.path().string().find("_saliency") == std::string::npos)
                input = e.path().string();
        EXPECT_EQ(pixelsOf(map), grayMapOf(input));
    }
    EXPECT_EQ(pixelsOf(dir / "in/photo_saliency.bmp"), grayMapOf(fixtures + "baseline.jpg"));
    // Named on the command line, a file is tried whatever its name: text is refused.
    const BatchResult named = batch({"-q", dir / "in/notes.txt"});
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.err, (dir / "in/notes.txt") + ": not a picture this build reads\n");
    // PNG maps: one gray channel, the same gray as the BMP maps, which are pictures like any
    // to a run that writes none.
    const BatchResult png = batch({"-q", "--format", "png", "--overlay", "-o", dir / "png", dir / "in"});
    EXPECT_EQ(counts(png.out),
              "22 maps written, 1 failed, 0 skipped (already done), 0 left to other shards, 1 not read (1 TXT)");
    for (const char* name : {"rgb8", "exif6", "os2", "photo"}) {
        SCOPED_TRACE(name);
        const std::string map = dir / ("png/" + std::string(name) + "_saliency.png");
        EXPECT_EQ(test::readFile(map)[25], 0);  // colour type 0: gray
        EXPECT_EQ(pixelsOf(map), pixelsOf(dir / ("in/" + std::string(name) + "_saliency.bmp")));
        EXPECT_TRUE(test::fileExists(dir / ("png/" + std::string(name) + "_overlay.png")));
    }
    // Stored without compression: larger, the same pixels.
    fs::create_directories(dir / "one");
    fs::copy_file(fixtures + "rgb8.png", dir / "one/rgb8.png");
    ASSERT_EQ(batch({"-q", "--format", "png", "--png-level", "0", "-o", dir / "png0", dir / "one"}).status, 0);
    const std::string stored = dir / "png0/rgb8_saliency.png", packed = dir / "png/rgb8_saliency.png";
    EXPECT_EQ(pixelsOf(stored), pixelsOf(packed));
    EXPECT_GT(fs::file_size(stored), fs::file_size(packed));
}

// Faults that once passed as success: each its failure, the others' maps still written.
TEST(Batch, InputsThatCannotBeTakenAreFailuresWithAReason) {
    test::TempDir dir;
    writePicture(dir / "t3/p/x.bmp", 4, 4, 1);
    writePicture(dir / "t3/p/x.BMP", 5, 4, 2);
    fs::create_directory_symlink(dir / "t3/p", dir / "t3/q");
    writePicture(dir / "t6/x.bmp", 6, 4, 3);
    writePicture(dir / "t6/x_a.bmp", 3, 3, 4);
    writePicture(dir / "t6/x_saliency.bmp", 3, 5, 5);  // a picture, and x.bmp's map
    ASSERT_EQ(mkfifo((dir / "t7.bmp").c_str(), 0600), 0);
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string failure;
        int written;
    } cases[] = {
        {"one folder through a link",
         {dir / "t3/p/x.bmp", dir / "t3/q/x.BMP"},
         (dir / "t3/q/x.BMP") + ": another input already writes " + (dir / "t3/q/x_saliency.bmp"),
         1},
        // Never written over: the input whose map it would be fails instead.
        {"an input that is another's output",
         {dir / "t6/x.bmp", dir / "t6/x_a.bmp", dir / "t6/x_saliency.bmp"},
         (dir / "t6/x.bmp") + ": " + (dir / "t6/x_saliency.bmp") + " is an input of this run: not written over",
         2},
        {"a FIFO", {dir / "t7.bmp"}, (dir / "t7.bmp") + ": not a regular file", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const BatchResult r = batch(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.failure + "\n");
        EXPECT_EQ(counts(r.out), std::to_string(c.written) +
                                     " maps written, 1 failed, 0 skipped (already done), 0 left to other shards");
    }
    EXPECT_EQ(test::readFile(dir / "t6/x_saliency.bmp"), test::makeBmp24(3, 5, test::randomPixels(15, 5)));
    EXPECT_EQ(test::readFile(dir / "t6/x_saliency_saliency.bmp"), orlivaneMap(dir / "t6/x_saliency.bmp"));
}

// Runs the batch in a child, as an ordinary user when the tests run as root.
void batchAsUser(const std::vector<std::string>& args, const std::string& expectedErr) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::exit(3);
    const BatchResult r = batch(args);
    std::exit(r.status == 1 && r.err == expectedErr ? 0 : 2);
}

TEST(Batch, FoldersThatCannotBeReadAreFailures) {
    test::TempDir dir;
    chmod(dir.path().c_str(), 0755);
    writePicture(dir / "in/a.bmp", 4, 4, 1);
    writePicture(dir / "in/locked/b.bmp", 4, 4, 2);
    writePicture(dir / "shut/c.bmp", 4, 4, 3);
    for (const char* d : {"in", "in/locked", "shut"}) chmod((dir / d).c_str(), 0777);
    chmod((dir / "in/locked").c_str(), 0300);  // may be entered, not listed
    chmod((dir / "shut").c_str(), 0300);
    EXPECT_EXIT(batchAsUser({"-q", "-r", dir / "in"}, (dir / "in/locked") + ": Permission denied\n"),
                ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(batchAsUser({"-q", dir / "shut"}, (dir / "shut") + ": Permission denied\n"),
                ::testing::ExitedWithCode(0), "");
}

TEST(Batch, OverlayThatCannotBeWrittenLeavesNoMap) {
    test::TempDir dir;
    writePicture(dir / "tiny.bmp", 5, 5, 1);
    fs::create_directory(dir / "tiny_overlay.bmp");  // no file can take its place
    const BatchResult r = batch({"-q", "--overlay", dir / "tiny.bmp"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, (dir / "tiny_overlay.bmp") + ": Is a directory\n");  // the file, and the system's reason
    EXPECT_FALSE(test::fileExists(dir / "tiny_saliency.bmp"));
}

#if !defined(__SANITIZE_ADDRESS__)
// Runs in a child: `room` more address space than is held, then the run, its failures on
// standard error.
void batchWithAddressSpace(std::uint64_t room, const std::vector<std::string>& args) {
    test::limitAddressSpace(room);
    const BatchResult r = batch(args);
    std::fputs(r.err.c_str(), stderr);
    std::exit(r.status);
}

TEST(Batch, WorkersThatCannotBeCreatedAreDoneWithout) {
    test::TempDir dir;
    // Enough pictures for 64 workers to be asked for.
    for (int i = 10; i < 90; ++i)
        writePicture(dir / ("in/p" + std::to_string(i) + ".bmp"), 8, 8, static_cast<std::uint32_t>(i));
    // Room for fewer than 64 threads' stacks.
    EXPECT_EXIT(batchWithAddressSpace(400u << 20, {"-q", "-j", "64", dir / "in"}), ::testing::ExitedWithCode(0), "");
    for (int i = 10; i < 90; ++i) EXPECT_TRUE(test::fileExists(dir / ("in/p" + std::to_string(i) + "_saliency.bmp")));
}
TEST(Batch, PicturesThatFitInTurnAllPassUnderAnAddressSpaceLimit) {
    test::TempDir dir;
    for (int i = 0; i < 4; ++i)
        writePicture(dir / ("in/p" + std::to_string(i) + ".bmp"), 3000, 2000, static_cast<std::uint32_t>(i));
    // Room for one of the pictures at a time beside what is held, not for four: they are
    // taken in turn, never failed for memory.
    EXPECT_EXIT(batchWithAddressSpace(550u << 20, {"-q", "-j", "4", dir / "in"}), ::testing::ExitedWithCode(0), "");
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(test::fileExists(dir / ("in/p" + std::to_string(i) + "_saliency.bmp")));
}
// A picture of too many colours for a palette, whose planes would not fit beside what the
// process holds, is computed lean, each row converted again as it is read: the same map.
TEST(Batch, NoiseWhosePlanesWouldNotFitIsComputedLean) {
    test::TempDir dir;
    writePicture(dir / "in/noise.bmp", 3000, 2000, 7);
    // Lean it ran in 180 MB more and planes in 280 (6 MP noise, on this machine).
    EXPECT_EXIT(batchWithAddressSpace(220u << 20, {"-q", "-j", "1", dir / "in"}), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(test::readFile(dir / "in/noise_saliency.bmp"), orlivaneMap(dir / "in/noise.bmp"));
}
#endif

// SIGINT to the program: no new picture, the ones in flight finish, status 130; a second
// SIGINT ends it at once. Either way every map under a final name is complete.
TEST(Batch, InterruptLeavesOnlyCompleteMaps) {
    test::TempDir dir;
    const int pictures = 24;
    for (int i = 0; i < pictures; ++i)
        writePicture(dir / ("in/p" + std::to_string(100 + i) + ".bmp"), 500, 400, static_cast<std::uint32_t>(i % 2));
    const Bytes even = orlivaneMap(dir / "in/p100.bmp"), odd = orlivaneMap(dir / "in/p101.bmp");
    for (const int signals : {1, 2}) {
        SCOPED_TRACE(::testing::Message() << signals << " SIGINT");
        fs::remove_all(dir / "out");
        const int err = open((dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const pid_t pid = test::startProgramWith(ORLIVANE_BATCH_EXE, {"-q", "-j", "2", "-o", dir / "out", dir / "in"},
                                                 dir.path(), -1, -1, err);
        close(err);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!test::fileExists(dir / "out/p100_saliency.bmp") && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        for (int k = 0; k < signals; ++k) kill(pid, SIGINT);
        // Ended by the signal itself, as a shell loop around the tool needs to see it.
        EXPECT_EQ(test::waitForSignal(pid), SIGINT);
        const Bytes told = test::readFile(dir / "err.txt");
        if (signals == 1) {
            EXPECT_NE(std::string(told.begin(), told.end()).find("pictures; Ctrl-C again to stop now\n"),
                      std::string::npos);
        }
        int maps = 0;
        for (const auto& e : fs::directory_iterator(dir / "out")) {
            const std::string name = e.path().filename().string();
            ASSERT_FALSE(isTemporaryFileName(name)) << name;
            const int n = std::stoi(name.substr(1, 3));
            EXPECT_EQ(test::readFile(e.path().string()), n % 2 == 0 ? even : odd) << name;
            ++maps;
        }
        EXPECT_GT(maps, 0);
        EXPECT_LT(maps, pictures);
    }
}

TEST(Batch, NulSeparatedNamesAndFoldersWithoutPictures) {
    test::TempDir dir;
    writePicture(dir / "a b.bmp", 3, 3, 1);
    writePicture(dir / "c\nd.bmp", 3, 3, 2);  // a name with a line break needs -0
    fs::create_directories(dir / "empty");
    const BatchResult r =
        batch({"-q", "-0", "-"}, (dir / "a b.bmp") + std::string(1, '\0') + (dir / "c\nd.bmp") + std::string(1, '\0'));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(test::fileExists(dir / "a b_saliency.bmp") && test::fileExists(dir / "c\nd_saliency.bmp"));
    // A folder without pictures is nothing to do, no failure.
    const BatchResult none = batch({"-q", dir / "empty"});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.err, "no pictures in " + (dir / "empty/") + "\n");
    writePicture(dir / "deep/a/p.bmp", 3, 3, 1);
    writePicture(dir / "deep/a/b/q.bmp", 3, 3, 1);
    const BatchResult below = batch({"-q", dir / "deep"});
    EXPECT_EQ(below.status, 0);
    EXPECT_EQ(below.err, "no pictures in " + (dir / "deep/") + " (2 in subfolders: use -r)\n");
    EXPECT_EQ(batch({"-0", dir / "empty"}).status, 2);  // -0 goes with -
}

TEST(Batch, WalksFollowLinksToFoldersOnce) {
    test::TempDir dir;
    writePicture(dir / "real/x.bmp", 3, 3, 1);
    fs::create_directories(dir / "in");
    fs::create_directory_symlink(dir / "real", dir / "in/link");
    fs::create_directory_symlink(dir / "in", dir / "real/loop");  // a cycle back up
    const BatchResult r = batch({"-q", "-r", "-o", dir / "out", dir / "in"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(test::fileExists(dir / "out/link/x_saliency.bmp"));
}

void batchIntoReadOnlyFolder(const std::string& out, const std::string& input) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::exit(3);
    const BatchResult r = batch({"-q", "-o", out, fs::path(input).parent_path().string()});
    const bool early = r.out.empty();  // ended before any picture: no summary
    std::exit(r.status == 1 && early && r.err == out + "/: Permission denied\n" ? 0 : 2);
}

TEST(Batch, AnOutputFolderThatTakesNoFileEndsTheRunAtOnce) {
    test::TempDir dir;
    chmod(dir.path().c_str(), 0755);
    writePicture(dir / "in/p.bmp", 3, 3, 1);
    chmod((dir / "in").c_str(), 0755);
    chmod((dir / "in/p.bmp").c_str(), 0644);
    fs::create_directories(dir / "ro");
    chmod((dir / "ro").c_str(), 0555);
    EXPECT_EXIT(batchIntoReadOnlyFolder(dir / "ro", dir / "in/p.bmp"), ::testing::ExitedWithCode(0), "");
}

TEST(Batch, SkipExistingResumesARun) {
    test::TempDir dir;
    writePicture(dir / "in/a.bmp", 4, 4, 1);
    writePicture(dir / "in/b.bmp", 4, 4, 2);
    ASSERT_EQ(batch({"-q", dir / "in"}).status, 0);
    BatchResult again = batch({"-q", "--skip-existing", dir / "in"});
    const std::string maps = ", 2 left out (named as this run's outputs)";  // a_saliency.bmp and b_saliency.bmp
    EXPECT_EQ(counts(again.out), "0 maps written, 0 failed, 2 skipped (already done), 0 left to other shards" + maps);
    // An input newer than its map is done again; with --overlay a missing overlay is too.
    const auto later = fs::last_write_time(dir / "in/a_saliency.bmp") + std::chrono::seconds(5);
    fs::last_write_time(dir / "in/a.bmp", later);
    again = batch({"-q", "--skip-existing", dir / "in"});
    EXPECT_EQ(counts(again.out), "1 maps written, 0 failed, 1 skipped (already done), 0 left to other shards" + maps);
    again = batch({"-q", "--skip-existing", "--overlay", dir / "in"});
    EXPECT_EQ(counts(again.out), "2 maps written, 0 failed, 0 skipped (already done), 0 left to other shards" + maps);
}

TEST(Batch, ReportHasALineForEachInput) {
    test::TempDir dir;
    writePicture(dir / "in/good.bmp", 5, 3, 1);
    test::writeFile(dir / "in/bad.bmp", Bytes{'x'});
    writePicture(dir / "in/caf\xE9.bmp", 2, 2, 3);  // not UTF-8
    const BatchResult r = batch({"-q", "--report", "-", dir / "in"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("maps written"), std::string::npos);  // the summary went to standard error
    EXPECT_NE(r.err.find("2 maps written, 1 failed"), std::string::npos);
    std::istringstream lines(r.out);
    std::map<std::string, std::string> byInput;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find("\"input\":\"") + 9;
        byInput[line.substr(at, line.find('"', at) - at)] = line;
    }
    ASSERT_EQ(byInput.size(), 3u) << r.out;
    const std::string good = byInput[dir / "in/good.bmp"];
    EXPECT_NE(good.find("\"status\":\"written\""), std::string::npos) << good;
    EXPECT_NE(good.find("\"outputs\":[\"" + (dir / "in/good_saliency.bmp") + "\"]"), std::string::npos) << good;
    EXPECT_NE(good.find("\"width\":5,\"height\":3,\"focus\":["), std::string::npos) << good;
    EXPECT_NE(good.find(",\"ms\":"), std::string::npos) << good;
    const std::string bad = byInput[dir / "in/bad.bmp"];
    EXPECT_NE(bad.find("\"status\":\"failed\",\"reason\":\"not a picture this build reads\""), std::string::npos)
        << bad;
    EXPECT_EQ(byInput.count(dir / "in/caf\\udce9.bmp"), 1u) << r.out;
}

// A resumed run adds to the report, its skipped lines naming their maps and sizes, so the
// report after the resume describes every map; --new-report starts it afresh.
TEST(Batch, ReportsOfResumedRunsAddUp) {
    test::TempDir dir;
    writePicture(dir / "in/a.bmp", 5, 3, 1);
    writePicture(dir / "in/b.bmp", 4, 2, 2);
    const std::string report = dir / "r.jsonl";
    ASSERT_EQ(batch({"-q", "--report", report, dir / "in/a.bmp"}).status, 0);
    ASSERT_EQ(batch({"-q", "--skip-existing", "--report", report, dir / "in"}).status, 0);
    const Bytes bytes = test::readFile(report);
    std::istringstream lines(std::string(bytes.begin(), bytes.end()));
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) all.push_back(line);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_NE(all[0].find("\"status\":\"written\""), std::string::npos) << all[0];
    const std::string skipped = all[1].find("a.bmp") != std::string::npos ? all[1] : all[2];
    EXPECT_NE(skipped.find("\"status\":\"skipped\""), std::string::npos) << skipped;
    EXPECT_NE(skipped.find("\"outputs\":[\"" + (dir / "in/a_saliency.bmp") + "\"],\"width\":5,\"height\":3"),
              std::string::npos)
        << skipped;
    ASSERT_EQ(batch({"-q", "--new-report", report, dir / "in/b.bmp"}).status, 0);
    const Bytes fresh = test::readFile(report);
    EXPECT_EQ(std::count(fresh.begin(), fresh.end(), '\n'), 1);
}

TEST(Batch, ProgressFitsTheTerminal) {
    for (const int columns : {20, 50, 80, 200}) {
        const std::string line = progressLine(37, 100, 12.0, 44.4, 80.0, columns);
        EXPECT_LT(static_cast<int>(line.size()), columns) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos);
    }
    // The time left from the megapixels left at the rate so far; from the pictures left while
    // no megapixel is known.
    EXPECT_NE(progressLine(37, 100, 10.0, 44.4, 88.8, 200).find("37/100  3.7 pictures/s  4.4 MP/s  20 s left"),
              std::string::npos);
    EXPECT_NE(progressLine(37, 100, 10.0, 0, 0, 200).find("17 s left"), std::string::npos);
    test::TempDir dir;
    writePicture(dir / "p.bmp", 3, 3, 1);
    EXPECT_EQ(batch({dir / "p.bmp"}).err, "");  // not a terminal: nothing unless asked
    EXPECT_NE(batch({"--progress", dir / "p.bmp"}).err.find("progress: 1/1"), std::string::npos);
}

TEST(Batch, UsageErrorsHelpAndVersion) {
    const std::vector<std::vector<std::string>> errors = {
        {},    {"-j", "0", "x"}, {"-j"}, {"--shard", "3/3", "x"}, {"--shard", "1", "x"}, {"--bogus", "x"}, {"-", "x"},
        {"-o"}};
    for (const auto& args : errors) {
        const BatchResult r = batch(args);
        EXPECT_EQ(r.status, 2);
        // The reason and where to read more: two lines, the help left out.
        EXPECT_EQ(r.err.rfind("orlivane-batch: ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.substr(r.err.find('\n')), "\nTry 'orlivane-batch --help'.\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(parseBatchCommand({"--format", "PNG", "x"}).options.run.png, true);
    EXPECT_EQ(batch({"--help"}).status, 0);
    EXPECT_EQ(batch({"--help"}).out.substr(0, 21), "Usage: orlivane-batch");
    EXPECT_EQ(batch({"--version"}).out, "orlivane-batch 1.0.0\n");
}

}  // namespace
}  // namespace orlivane
