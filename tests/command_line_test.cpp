/*
 * Runs the built program as a separate process in a temporary directory and checks three things:
 * the text it prints, its exit status and the map file it leaves. The status runs against the
 * usual convention: 1 means a map was written, 0 means usage text or a failure. Each test sets up
 * its own directory, writes input pictures there, and passes their names relative to it. Expected
 * maps are either worked by hand or come from the reference computation. The last test calls the
 * rounding function directly, without starting the program.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "bmp_fixture.h"
#include "orlivane/bmp.h"
#include "orlivane/saliency.h"
#include "picture_run.h"
#include "command_line.h"
#include "reference_saliency.h"
#include "run_program.h"
#include "temp_dir.h"

namespace orlivane {
namespace {

using test::Bytes;

test::ProgramResult run(const test::TempDir& dir, const std::vector<std::string>& args) {
    return test::runProgram(ORLIVANE_EXE, args, dir.path());
}

// The map file the program must write for a picture, worked out with the plain computation.
Bytes expectedMapFile(const std::vector<std::uint32_t>& pixels, std::int32_t w, std::int32_t h) {
    // Adding 0.5 and truncating rounds halves up, and the multiplication copies the level into all
    // three channels: 127.5 becomes 128, then 0x808080.
    std::vector<std::uint32_t> gray;
    for (double v : reference::saliency(pixels, w, h, true)) {
        const std::uint32_t g = static_cast<std::uint32_t>(v + 0.5);
        gray.push_back(g * 0x010101);
    }
    return test::makeBmp24(w, h, gray);
}

TEST(CommandLine, FixedTexts) {
    test::TempDir dir;
    // The names holding percent signs must come back letter for letter; used as a printf format
    // they would be interpreted instead.
    const struct {
        std::vector<std::string> args;
        const char* out;
    } cases[] = {
        {{}, "Usage: Orlivane <filename> <path_to_save_results> \n\nNOTE: only 3-channel BMP files taken as input\n\n"},
        {{"a", "b", "c"}, "Incorrect number of arguments. Please view README.txt"},
        {{"%s%n", "%d", "%x", "%p"}, "Incorrect number of arguments. Please view README.txt"},
        {{"missing.bmp"}, "Can't open file for reading :\nmissing.bmp"},
        {{"%s%n.bmp", "out/"}, "Can't open file for reading :\n%s%n.bmp"},
        {{""}, "Can't open file for reading :\n"},
    };
    for (const auto& c : cases) {
        const test::ProgramResult r = run(dir, c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, 0);
    }
    // Nothing was written.
    EXPECT_EQ(rmdir(dir.path().c_str()), 0);
    // The rmdir above succeeds only on an empty directory, which is the proof that no run left a
    // file. It also removes the directory that dir still refers to, so it is made again.
    ASSERT_EQ(mkdir(dir.path().c_str(), 0700), 0);
}

TEST(CommandLine, UnloadablePicturesReportTheirReason) {
    test::TempDir dir;
    test::writeFile(dir / "text.bmp", Bytes{'h', 'e', 'l', 'l', 'o'});
    test::BmpHeader rle;
    // Compression 1 with 8 bits a pixel is BMP's run-length encoding, so the signature passes and
    // the compression field is what gets the file refused.
    rle.width = rle.height = 1;
    rle.bitCount = 8;
    rle.compression = 1;
    test::writeFile(dir / "rle.bmp", rle.bytes());
    const std::pair<const char*, const char*> cases[] = {{"text.bmp", "Not a valid BMP File"},
                                                         {"rle.bmp", "This is a compressed file."}};
    for (const auto& [file, text] : cases) {
        const test::ProgramResult r = run(dir, {file});
        EXPECT_EQ(r.out, text);
        EXPECT_EQ(r.status, 0);
    }
    EXPECT_FALSE(test::fileExists(dir / "text_saliency.bmp"));
}

TEST(CommandLine, WorkedMapIsWrittenBesideTheInput) {
    test::TempDir dir;
    ASSERT_EQ(mkdir((dir / "pics").c_str(), 0700), 0);
    // Black, black, white: raw sums 0, |white|^2/9, |white|^2/4, so gray 0, 113, 255.
    test::writeFile(dir / "pics/cat.bmp", test::makeBmp24(3, 1, {0, 0, 0xFFFFFF}));
    // With no save path the map goes into the input's own folder. The middle level is (1/9) /
    // (1/4) * 255 = 113.3, so 113, or 0x71.
    const test::ProgramResult r = run(dir, {"pics/cat.bmp"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(test::readFile(dir / "pics/cat_saliency.bmp"), test::makeBmp24(3, 1, {0, 0x717171, 0xFFFFFF}));
}

TEST(CommandLine, MapsEqualThePlainComputation) {
    test::TempDir dir;
    const std::pair<std::int32_t, std::int32_t> sizes[] = {{1, 1}, {5, 3}, {3, 5}, {17, 9}, {64, 48}};
    std::uint32_t seed = 40;
    for (const auto& [w, h] : sizes) {
        ++seed;
        // Seeds run from 41 to 45, so the last argument alternates between 0 for the odd ones and
        // 4 for the even ones.
        const auto pixels = test::randomPixels(static_cast<std::size_t>(w * h), seed, seed % 2 ? 0 : 4);
        test::writeFile(dir / "in.bmp", test::makeBmp24(w, h, pixels));
        const test::ProgramResult r = run(dir, {"in.bmp", "./"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(test::readFile(dir / "in_saliency.bmp"), expectedMapFile(pixels, w, h)) << w << "x" << h;
    }
}

TEST(CommandLine, UniformAndBlackPicturesGiveBlackMaps) {
    test::TempDir dir;
    // Each pixel equals the mean of its surroundings, so the map has no range to stretch to 0..255
    // and must still come out black.
    for (const std::uint32_t colour : {0x000000u, 0x4080C0u}) {
        const std::vector<std::uint32_t> pixels(6 * 4, colour);
        test::writeFile(dir / "u.bmp", test::makeBmp24(6, 4, pixels));
        const test::ProgramResult r = run(dir, {"u.bmp"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(test::readFile(dir / "u_saliency.bmp"), test::makeBmp24(6, 4, std::vector<std::uint32_t>(24, 0)));
    }
}

TEST(CommandLine, SavePathIsPutInFrontUnchanged) {
    test::TempDir dir;
    ASSERT_EQ(mkdir((dir / "pics").c_str(), 0700), 0);
    test::writeFile(dir / "pics/cat.bmp", test::makeBmp24(2, 2, {1, 2, 3, 4}));
    // The save path is a plain prefix, with no separator added: "out" and "cat_saliency.bmp" join
    // to "outcat_saliency.bmp", and the input's folder is dropped.
    EXPECT_EQ(run(dir, {"pics/cat.bmp", "out"}).status, 1);
    EXPECT_TRUE(test::fileExists(dir / "outcat_saliency.bmp"));
    EXPECT_EQ(run(dir, {"pics/cat.bmp", ""}).status, 1);
    EXPECT_TRUE(test::fileExists(dir / "cat_saliency.bmp"));
    // A second run replaces the first run's file.
    test::writeFile(dir / "cat_saliency.bmp", Bytes(3, 0));
    EXPECT_EQ(run(dir, {"pics/cat.bmp", ""}).status, 1);
    // 54 header bytes plus two rows of 6 bytes, each padded to 8, make 70; the 3-byte file put
    // there first cannot pass for it.
    EXPECT_EQ(test::readFile(dir / "cat_saliency.bmp").size(), 70u);
}

TEST(CommandLine, LongFolderIsKeptWholeForTheMap) {
    test::TempDir dir;
    std::string folder;
    for (int i = 0; i < 3; ++i) {
        // Each pass nests one more folder, so the parent already exists when mkdir runs. The final
        // folder path is 303 characters, long enough to be cut by a 256-byte buffer.
        folder += std::string(100, static_cast<char>('a' + i)) + "/";
        ASSERT_EQ(mkdir((dir / folder).c_str(), 0700), 0);
    }
    test::writeFile(dir / (folder + "cat.bmp"), test::makeBmp24(1, 1, {7}));
    EXPECT_EQ(run(dir, {folder + "cat.bmp"}).status, 1);
    EXPECT_TRUE(test::fileExists(dir / (folder + "cat_saliency.bmp")));
}

TEST(CommandLine, FailedSaveIsReported) {
    test::TempDir dir;
    test::writeFile(dir / "cat.bmp", test::makeBmp24(2, 1, {1, 2}));
    test::ProgramResult r = run(dir, {"cat.bmp", "no/such/folder/"});
    EXPECT_EQ(r.out, "Can't open file for writing");
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(test::fileExists(dir / "no"));
    // A width-0 picture loads, but its map has a row that cannot be written.
    test::BmpHeader empty;
    empty.width = 0;
    empty.height = 2;
    test::writeFile(dir / "thin.bmp", empty.bytes());
    r = run(dir, {"thin.bmp"});
    EXPECT_EQ(r.out, "fwrite error\nGiving up");
    EXPECT_EQ(r.status, 0);
    // The failure comes at the writing stage, and no partial map may stay behind.
    EXPECT_FALSE(test::fileExists(dir / "thin_saliency.bmp"));
}

TEST(CommandLine, HostileHeadersEndAtOnceWithoutAFile) {
    test::TempDir dir;
    const struct {
        std::int32_t width, height;
        const char* out;
    } cases[] = {{40000, 40000, "Unsupported picture size"},
                 {-1, 1, "Unsupported picture size"},
                 {1, std::numeric_limits<std::int32_t>::min(), "Unsupported picture size"}};
    for (const auto& c : cases) {
        test::BmpHeader h;
        h.width = c.width;
        h.height = c.height;
        Bytes file = h.bytes();
        // Just 6 bytes follow the header, so the refusal has to come from the declared size and
        // not from a failed read.
        test::append(file, Bytes(6, 0));
        test::writeFile(dir / "h.bmp", file);
        const test::ProgramResult r = run(dir, {"h.bmp"});
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, 0);
        EXPECT_FALSE(test::fileExists(dir / "h_saliency.bmp"));
    }
}

// A picture that fits the format but whose run would not fit in this machine's memory, not
// even lean.
TEST(CommandLine, PictureLargerThanMemoryIsRefusedUpFront) {
    const std::uint64_t memory = physicalMemoryBytes();
    const std::int32_t width = 16384;
    std::int64_t height = 1;
    // Doubles the height until the run needs more than the machine's memory or the pixel bytes
    // pass 2^31 - 1. At this width 32768 rows still fit the format (about 1.6 GB) and 65536 do
    // not; the 64-bit height keeps that product from overflowing.
    while (height * width * 3 <= 0x7FFFFFFF &&
           runWorkingBytes(width, static_cast<std::int32_t>(height), 1, true) <= memory)
        height *= 2;
    // A memory size of 0 gives nothing to compare against, so the test is skipped then too.
    if (memory == 0 || height * width * 3 > 0x7FFFFFFF)
        GTEST_SKIP() << "the largest picture the format holds fits in this machine's memory";
    test::TempDir dir;
    test::BmpHeader h;
    h.width = width;
    h.height = static_cast<std::int32_t>(height);
    // No pixel rows are added after the header, so the memory message shows that the check
    // precedes reading them.
    test::writeFile(dir / "big.bmp", h.bytes());
    const test::ProgramResult r = run(dir, {"big.bmp"});
    EXPECT_EQ(r.out, "Out of memory");
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(test::fileExists(dir / "big_saliency.bmp"));
}

TEST(GrayLevel, RoundsHalvesUpByTruncation) {
    // 2.5 tells this rule from rounding to even, which would give 2. The last value lies just
    // below one half, but adding 0.5 rounds to exactly 1.0 in double arithmetic, so its level is
    // 1.
    const std::pair<double, int> cases[] = {{0.0, 0},
                                            {255.0, 255},
                                            {127.5, 128},
                                            {254.5, 255},
                                            {2.5, 3},
                                            {127.49999999999999, 127},
                                            {0.49999999999999994, 1}};
    for (const auto& [value, level] : cases) EXPECT_EQ(grayLevel(value), level) << value;
}

}  // namespace
}  // namespace orlivane
