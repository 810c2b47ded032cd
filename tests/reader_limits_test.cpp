// What a reader may cost: the pixel limit, bombs refused from their headers with little
// memory, files read only as far as their picture goes, and the memory budget taken from the
// process's own limits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "bmp_fixture.h"
#include "decoders.h"
#include "encoded_fixtures.h"
#include "orlivane/memory_budget.h"
#include "orlivane/pictures.h"
#include "run_program.h"
#include "temp_dir.h"

namespace orlivane {
namespace {

using test::Bytes;

const std::string kPictures = std::string(ORLIVANE_TEST_DATA) + "/pictures/";

DecodeLimits pixelLimit(std::uint64_t maxPixels, std::uint64_t memoryBytes = 0) {
    DecodeLimits limits;
    limits.maxPixels = maxPixels;
    limits.memoryBytes = memoryBytes;
    return limits;
}

Bytes gray8Png(std::uint32_t width, std::uint32_t height) {
    return test::pngFile(width, height, 8, 0,
                         test::pngRows(width, height, 8, std::vector<std::uint8_t>(width * height, 7)));
}

TEST(ReaderLimits, PixelLimitIsMetBeforeAnyPixel) {
    const Bytes bmp = test::makeBmp24(100, 100, test::randomPixels(10000, 1));
    const Bytes rle = test::rle8Bmp(100, 100, {0, 1});
    const Bytes png = gray8Png(100, 100);
    const Bytes jpeg = test::readFile(kPictures + "baseline.jpg");
    const struct {
        const char* name;
        const Bytes& file;
        std::uint64_t maxPixels;
        Status status;
        const char* text;  // from the file, when refused
        bool needsCodecs;
    } cases[] = {
        {"BMP at the limit", bmp, 10000, Status::Ok, "", false},
        {"BMP a pixel over", bmp, 9999, Status::TooManyPixels,
         "Picture larger than the pixel limit: 100 x 100 is more than 9999 pixels", false},
        {"BMP, no limit", bmp, 0, Status::Ok, "", false},
        {"RLE8 at the limit", rle, 10000, Status::Ok, "", false},
        {"RLE8 a pixel over", rle, 9999, Status::TooManyPixels,
         "Picture larger than the pixel limit: 100 x 100 is more than 9999 pixels", false},
        {"PNG a pixel over", png, 9999, Status::TooManyPixels,
         "Picture larger than the pixel limit: 100 x 100 is more than 9999 pixels", true},
        {"PNG at the limit", png, 10000, Status::Ok, "", true},
        {"JPEG a pixel over", jpeg, 48 * 36 - 1, Status::TooManyPixels,
         "Picture larger than the pixel limit: 48 x 36 is more than 1727 pixels", true},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsCodecs && !hasPictureCodecs()) continue;
        Picture picture;
        EXPECT_EQ(decodePicture(c.file.data(), c.file.size(), picture, pixelLimit(c.maxPixels)).status, c.status);
        EXPECT_EQ(picture.pixels.empty(), c.status != Status::Ok);
        test::writeFile(dir / "p", c.file);
        const Outcome loaded = loadPicture(dir / "p", picture, pixelLimit(c.maxPixels));
        EXPECT_EQ(loaded.status, c.status);
        if (c.status != Status::Ok) {
            EXPECT_EQ(loaded.text(), c.text);
        }
    }
    // The default is the limit other readers use against decompression bombs.
    EXPECT_EQ(DecodeLimits{}.maxPixels, 178956970u);
}

#if !defined(__SANITIZE_ADDRESS__)
using test::addressSpaceNow;

struct Bomb {
    const char* name;
    std::string path;
    std::uint64_t maxPixels;
    Status status;
    // Memory the reader is told it has: all there is, to show it allocates nothing before
    // the data say the picture is there.
    std::uint64_t memoryBytes = 0;
};

// Runs in a child: 100 MB more address space than is held, then every bomb, each in under a
// second. Says on standard error which one failed.
void loadBombsWithLittleMemory(const std::vector<Bomb>& bombs) {
    test::limitAddressSpace(100u << 20);
    for (const Bomb& b : bombs) {
        Picture picture;
        const auto start = std::chrono::steady_clock::now();
        const Outcome outcome = loadPicture(b.path, picture, pixelLimit(b.maxPixels, b.memoryBytes));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (outcome.status != b.status || seconds >= 1.0) {
            std::fprintf(stderr, "%s: %s in %.2f s\n", b.name, outcome.text().c_str(), seconds);
            std::exit(1);
        }
    }
    std::exit(0);
}

TEST(ReaderLimits, BombsAreRefusedAtOnceWithLittleMemory) {
    test::TempDir dir;
    Bytes runs;  // a kilobyte of codes, then the end of the picture
    for (int i = 0; i < 500; ++i) runs.insert(runs.end(), {255, 1});
    runs.insert(runs.end(), {0, 1});
    test::writeFile(dir / "rle20000.bmp", test::rle8Bmp(20000, 20000, runs));
    test::writeFile(dir / "rle26000.bmp", test::rle8Bmp(26000, 26000, runs));
    std::vector<Bomb> bombs = {
        {"RLE8 declaring 20000 x 20000", dir / "rle20000.bmp", kDefaultMaxPixels, Status::TooManyPixels},
        {"RLE8 declaring 26000 x 26000", dir / "rle26000.bmp", kDefaultMaxPixels, Status::TooManyPixels},
        {"a file that never ends", "/proc/self/pagemap", kDefaultMaxPixels, Status::NotAPicture},
    };
    if (hasPictureCodecs()) {
        // 16000 x 16000 of 1-bit zeros: one row stored here, a 31 KB file in the wild.
        test::writeFile(dir / "ones.png", test::pngFile(16000, 16000, 1, 0, Bytes(2001, 0)));
        // A header of 20000 x 20000 over image data that holds no row.
        test::writeFile(dir / "empty.png", test::pngFile(20000, 20000, 8, 2, {}));
        test::writeFile(dir / "noscan.jpg", test::jpegWithoutScan(test::readFile(kPictures + "baseline.jpg")));
        test::writeFile(dir / "scans.jpg", test::progressiveJpegOfScans(600));
        // Real pictures followed by 6 GB that are never read (holes, which cost no disk).
        for (const char* name : {"baseline.jpg", "rgb8.png"}) {
            test::writeFile(dir / name, test::readFile(kPictures + name));
            ASSERT_EQ(truncate((dir / name).c_str(), off_t{6} << 30), 0);
        }
        bombs.insert(
            bombs.end(),
            {
                {"PNG of 16000 x 16000 1-bit pixels", dir / "ones.png", kDefaultMaxPixels, Status::TooManyPixels},
                {"PNG header of 20000 x 20000, no limit", dir / "empty.png", 0, Status::CorruptPng, ~0ull},
                {"JPEG header of 20000 x 20000 over no scan, no limit", dir / "noscan.jpg", 0, Status::CorruptJpeg,
                 ~0ull},
                {"progressive JPEG of 600 scans", dir / "scans.jpg", kDefaultMaxPixels, Status::CorruptJpeg},
                {"JPEG followed by 6 GB", dir / "baseline.jpg", kDefaultMaxPixels, Status::Ok},
                {"PNG followed by 6 GB", dir / "rgb8.png", kDefaultMaxPixels, Status::Ok},
            });
    }
    EXPECT_EXIT(loadBombsWithLittleMemory(bombs), ::testing::ExitedWithCode(0), "");
}

// A progressive file of 500 scans is not refused for its scans; one of 501 is.
TEST(ReaderLimits, AtMost500Scans) {
    if (!hasPictureCodecs()) GTEST_SKIP() << "built without PNG and JPEG";
    for (const int scans : {499, 500, 501}) {
        SCOPED_TRACE(scans);
        const Bytes file = test::progressiveJpegOfScans(scans);
        Picture picture;
        const Outcome outcome = decodePicture(file.data(), file.size(), picture);
        EXPECT_EQ(outcome.detail == "more than 500 scans", scans > 500) << outcome.text();
    }
}

// Runs in a child: the budget under an address-space limit, for one thread and for four.
// (An emulator's user mode keeps the limit from its own process: there it cannot be told.)
void budgetUnderAddressSpaceLimit() {
    const std::uint64_t held = addressSpaceNow();
    const rlim_t most = held + (1000u << 20);
    const rlimit limit{most, most};
    setrlimit(RLIMIT_AS, &limit);
    void* beyond = mmap(nullptr, most, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (beyond != MAP_FAILED) std::exit(0);
    const std::uint64_t one = memoryBudgetBytes(1), four = memoryBudgetBytes(4);
    // Less than the limit leaves, less still for more threads' stacks and arenas, not nothing.
    std::exit(one < (1000u << 20) && four < one && four > (500u << 20) ? 0 : 1);
}

TEST(ReaderLimits, MemoryBudgetIsTheAddressSpaceLimitLeft) {
    EXPECT_LE(memoryBudgetBytes(), physicalMemoryBytes());
    EXPECT_EXIT(budgetUnderAddressSpaceLimit(), ::testing::ExitedWithCode(0), "");
}

#endif

// The cores a thread may run on, not those the machine has: a thread held to one core counts
// one, whatever the rest of the process may use.
TEST(ReaderLimits, UsableCoresAreTheAffinitys) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(usableCores(), CPU_COUNT(&all));
    int held = 0;
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &one);
                break;
            }
        if (sched_setaffinity(0, sizeof one, &one) == 0) held = usableCores();
        else held = 1;
    }).join();
    EXPECT_EQ(held, 1);
}

TEST(ReaderLimits, PalettesAreLookedUpWithinPlte) {
    if (!hasPictureCodecs()) GTEST_SKIP() << "built without PNG and JPEG";
    const Bytes palette = {0xFF, 0, 0, 0, 0, 0xFF};  // red, blue
    const std::uint32_t w = 13, h = 11;              // every Adam7 pass holds pixels, some rows end mid-byte
    std::vector<std::uint8_t> indices(w * h);
    std::vector<std::uint32_t> expected(w * h);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        indices[i] = static_cast<std::uint8_t>((i * 7 / 3) % 2);
        expected[i] = indices[i] == 0 ? 0xFF0000u : 0x0000FFu;
    }
    std::vector<std::uint8_t> past = indices;
    past[w * h - 1] = 2;  // the last pixel: every row before it is fine
    for (const bool interlaced : {false, true})
        for (const std::uint8_t depth : {1, 2, 4, 8}) {
            SCOPED_TRACE(::testing::Message() << int{depth} << " bits, interlaced " << interlaced);
            Picture picture;
            const Bytes good =
                test::pngFile(w, h, depth, 3, test::pngRows(w, h, depth, indices, interlaced), palette, interlaced);
            ASSERT_EQ(decodePicture(good.data(), good.size(), picture).status, Status::Ok);
            EXPECT_EQ(picture.pixels, expected);
            if (depth == 1) continue;  // no index can pass two entries
            const Bytes bad =
                test::pngFile(w, h, depth, 3, test::pngRows(w, h, depth, past, interlaced), palette, interlaced);
            const Outcome refused = decodePicture(bad.data(), bad.size(), picture);
            EXPECT_EQ(refused.text(), "Corrupt PNG file: a palette index past the end of PLTE");
            EXPECT_TRUE(picture.pixels.empty());
        }
}

// Scans of a progressive file are counted and their work weighed from its markers before
// any is decoded: at most 500 scans, and no more than 16 passes over each coefficient (a
// full progression makes at most 14).
TEST(ReaderLimits, ScansAreWeighedBeforeAnyIsDecoded) {
    if (!hasPictureCodecs()) GTEST_SKIP() << "built without PNG and JPEG";
    test::TempDir dir;
    const struct {
        const char* name;
        Bytes file;
        Status status;
        const char* detail;
    } cases[] = {
        // One coefficient a scan, each sent 7 or 8 times: 500 passes over each block's 64.
        {"500 scans", test::arithmeticJpegOfRepeatedScans(24, 40, 499, 1), Status::Ok, ""},
        {"501 scans", test::arithmeticJpegOfRepeatedScans(24, 40, 500, 1), Status::CorruptJpeg, "more than 500 scans"},
        // 1 + 16 x 63 passes over each coefficient of 64, then 1 + 17 x 63.
        {"16 AC scans again", test::arithmeticJpegOfRepeatedScans(24, 40, 16), Status::Ok, ""},
        {"17 AC scans again", test::arithmeticJpegOfRepeatedScans(24, 40, 17), Status::CorruptJpeg,
         "scans that pass over each coefficient more than 16 times"},
        // 6 KB that took 10-26 s and 2-4 GB to decode, then to refuse.
        {"13000 x 13000, 499 AC scans", test::arithmeticJpegOfRepeatedScans(13000, 13000, 499), Status::CorruptJpeg,
         "scans that pass over each coefficient more than 16 times"},
        {"13000 x 13000, 500 AC scans", test::arithmeticJpegOfRepeatedScans(13000, 13000, 500), Status::CorruptJpeg,
         "scans that pass over each coefficient more than 16 times"},
        {"13000 x 13000, 600 scans of a coefficient", test::arithmeticJpegOfRepeatedScans(13000, 13000, 600, 1),
         Status::CorruptJpeg, "more than 500 scans"},
        // A DC scan alone leaves every other coefficient unsent.
        {"DC scans alone", test::progressiveJpegOfScans(3), Status::CorruptJpeg,
         "the scans end before every coefficient is whole"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Picture decoded, loaded;
        const Outcome fromBytes = decodePicture(c.file.data(), c.file.size(), decoded);
        EXPECT_EQ(fromBytes.status, c.status);
        EXPECT_EQ(fromBytes.detail, c.detail);
        test::writeFile(dir / "scans.jpg", c.file);
        const Outcome fromFile = loadPicture(dir / "scans.jpg", loaded);
        EXPECT_EQ(fromFile.status, c.status);
        EXPECT_EQ(fromFile.detail, c.detail);
        EXPECT_EQ(loaded.pixels, decoded.pixels);
    }
}

// Bytes this process has read through the system so far (0 where it cannot be told).
std::uint64_t bytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

// A 1 x 1 BMP of another flavour followed by a 3 GB tail (sparse: it costs no disk) is read
// as far as its header says its pixels go, not whole: it was 3.1 GB resident and 3-10 s.
TEST(ReaderLimits, FlavourBmpIsReadOnlyAsFarAsItsPixels) {
    test::TempDir dir;
    Bytes rgb16(14 + 40 + 4, 0);  // one 16-bit pixel, 5-5-5: red 31, green 0, blue 16 (131)
    rgb16[0] = 'B', rgb16[1] = 'M', rgb16[2] = static_cast<std::uint8_t>(rgb16.size()), rgb16[10] = 54;
    rgb16[14] = 40, rgb16[18] = 1, rgb16[22] = 1, rgb16[26] = 1, rgb16[28] = 16;
    rgb16[54] = 0x10, rgb16[55] = 0x7C;
    Bytes declaringAll = rgb16;  // bfSize of 3 000 000 000
    for (int i = 0; i < 4; ++i)
        declaringAll[2 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(3000000000u >> (8 * i));
    const struct {
        const char* name;
        Bytes file;
        std::uint32_t pixel;
    } cases[] = {
        {"16 bits", rgb16, 0xFF0083},
        {"16 bits, the file's size declared", declaringAll, 0xFF0083},
        {"RLE8", test::rle8Bmp(1, 1, {1, 1, 0, 1}), 0xFF8000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "tail.bmp";
        test::writeFile(path, c.file);
        ASSERT_EQ(truncate(path.c_str(), 3000000000), 0);
        const std::uint64_t before = bytesReadSoFar();
        Picture picture;
        const Outcome loaded = loadPicture(path, picture);
        const std::uint64_t read = bytesReadSoFar() - before;
        ASSERT_EQ(loaded.status, Status::Ok) << loaded.text();
        EXPECT_EQ(picture.width, 1);
        EXPECT_EQ(picture.height, 1);
        EXPECT_EQ(picture.pixels, PixelBuffer{c.pixel});
        EXPECT_LT(read, 1u << 20);
        DecodeOptions reduced;
        reduced.reduceTo = 1;
        EXPECT_EQ(loadPicture(path, picture, {}, reduced).status, Status::Ok);
        EXPECT_EQ(picture.pixels, PixelBuffer{c.pixel});
    }
}

}  // namespace
}  // namespace orlivane
