/*
 * Feeds damaged, extreme and unusual BMP files to the reader and to the whole run, and asks of
 * each load either pixels that match the reported size or a known failure text. The stored
 * samples, the byte sweep and the crasher replay share expectCleanLoad as their judge, while the
 * save test compares raw pixel rows after a load and a save. The crasher and header tests also go
 * through runPipeline, whose printed text is caught in a memory buffer. That stream has to be
 * closed before the buffer is read.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "bmp_fixture.h"
#include "orlivane/image_file_handler.h"
#include "orlivane/pictures.h"
#include "command_line.h"
#include "picture_run.h"
#include "temp_dir.h"

namespace orlivane {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// A failed load must leave one of these texts, compared whole: "Read Error!" and "Read Error" are
// two different entries. "OK" is not among them, so a result of 0 with "OK" fails the test. A new
// failure text in the reader needs its entry here.
const std::set<std::string> kReadFailures = {"Read Error!",     "Not a valid BMP File", "This is a compressed file.",
                                             "Corrupt palette", "Read Error",           "Unsupported picture size",
                                             "Out of memory"};

// Searches subfolders too, and takes the extension exactly as ".bmp", so "X.BMP" is passed over.
std::vector<fs::path> filesIn(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().extension() == ".bmp") files.push_back(entry.path());
    // Directory order is unspecified; sorting makes the runs and their failure traces come in the
    // same order each time.
    std::sort(files.begin(), files.end());
    return files;
}

// Loads with result 1 and exactly width x height pixels, or fails with a fixed text.
void expectCleanLoad(const std::string& path) {
    ImageFileHandler handler;
    PixelBuffer pixels;
    std::int32_t w = -1, h = -1;
    const std::int32_t result = handler.loadPixels(path, pixels, w, h);
    if (result == 1) {
        EXPECT_EQ(handler.statusText, "OK");
        // Both sides are widened before the multiplication, so the product is not formed in 32
        // bits, where a large picture could overflow it.
        EXPECT_EQ(pixels.size(), static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    } else {
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(kReadFailures.count(handler.statusText)) << handler.statusText;
    }
}

TEST(BmpSuite, EveryFileLoadsOrFailsCleanlyAndQuickly) {
    const auto files = filesIn(fs::path(ORLIVANE_TEST_DATA) / "bmpsuite");
    // Without this floor, an empty folder would let the loop below pass with nothing tested.
    ASSERT_GT(files.size(), 80u);
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        const auto start = std::chrono::steady_clock::now();
        expectCleanLoad(file.string());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    }
}

// Reads a little-endian number of `size` bytes, from its last byte down to its first. The bytes 18
// 00 at offset 28 give 0x00, then 0x0018, which is 24. An offset past the end makes at() throw, so
// callers check the length first.
std::uint32_t field(const Bytes& b, std::size_t offset, int size) {
    std::uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = (v << 8) | b.at(offset + static_cast<std::size_t>(i));
    return v;
}

TEST(BmpSuite, TwentyFourBitFilesSaveTheirPixelRowsBack) {
    test::TempDir dir;
    int checked = 0;
    for (const auto& file : filesIn(fs::path(ORLIVANE_TEST_DATA) / "bmpsuite")) {
        const Bytes in = test::readFile(file.string());
        // 54 bytes are the file header and the 40-byte info header together; the length test comes
        // first because field() needs those bytes. Of the rest, only 24 bits per pixel (offset 28)
        // with compression 0 (offset 30) go on, as their rows can be compared byte for byte.
        if (in.size() < 54 || field(in, 28, 2) != 24 || field(in, 30, 4) != 0) continue;
        ImageFileHandler handler;
        PixelBuffer pixels;
        std::int32_t w, h;
        if (handler.loadPixels(file.string(), pixels, w, h) != 1) continue;
        SCOPED_TRACE(file.string());
        handler.saveMap(pixels, w, h, file.string(), dir.path() + "/", "_copy.bmp");
        ASSERT_EQ(handler.statusText, "OK");
        const Bytes out = test::readFile(dir / (file.stem().string() + "_copy.bmp"));
        // The bytes of all rows together, each padded to a multiple of 4. For 3 x 2 a row is (9 +
        // 3) / 4 * 4 = 12 bytes, and the two make 24.
        const std::size_t rowBytes = (static_cast<std::size_t>(w) * 3 + 3) / 4 * 4 * static_cast<std::size_t>(h);
        const std::size_t offset = field(in, 10, 4);
        // The comparison below walks raw iterators through the input, so the rows must be known to
        // lie inside it.
        ASSERT_LE(offset + rowBytes, in.size());
        // The height at offset 22 is signed, and a negative one means that the rows are stored top
        // first.
        const bool topDown = static_cast<std::int32_t>(field(in, 22, 4)) < 0;
        if (topDown) continue;  // its rows are written bottom first
        // The pixel rows (the pads may hold anything in the input; the output's are 0).
        const std::size_t rowSize = (static_cast<std::size_t>(w) * 3 + 3) / 4 * 4;
        // Row r stands at the same place in both files, counted from the start of the pixel data:
        // the input's own offset, and 54 in the output. Only w * 3 bytes of each row are compared,
        // which leaves the pads out.
        for (std::int32_t r = 0; r < h; ++r)
            EXPECT_TRUE(std::equal(
                in.begin() + static_cast<std::ptrdiff_t>(offset + r * rowSize),
                in.begin() + static_cast<std::ptrdiff_t>(offset + r * rowSize + static_cast<std::size_t>(w) * 3),
                out.begin() + static_cast<std::ptrdiff_t>(54 + r * rowSize)));
        ++checked;
    }
    // The skips above could otherwise leave nothing compared and the test still green.
    EXPECT_GE(checked, 3);
}

TEST(ByteSweep, EveryFlipAndTruncationLoadsOrFailsCleanly) {
    test::TempDir dir;
    const Bytes good = test::makeBmp24(3, 2, {0x102030, 0x405060, 0x708090, 0xA0B0C0, 0xD0E0F0, 0x0F1E2D});
    const std::string path = dir / "sweep.bmp";
    for (std::size_t i = 0; i < good.size(); ++i) {
        // All bits flipped, the top bit flipped, zero, the largest signed byte, all ones, and one
        // more, where 0xFF wraps to 0. Some of these can equal the old byte and leave the file
        // intact, which is why a good load is accepted as well as a failure.
        for (const std::uint8_t value : {std::uint8_t(good[i] ^ 0xFF), std::uint8_t(good[i] ^ 0x80), std::uint8_t(0x00),
                                         std::uint8_t(0x7F), std::uint8_t(0xFF), std::uint8_t(good[i] + 1)}) {
            Bytes changed = good;
            changed[i] = value;
            test::writeFile(path, changed);
            SCOPED_TRACE(::testing::Message() << "byte " << i << " = " << int(value));
            expectCleanLoad(path);
        }
    }
    // From the empty file to one byte short of the whole, so cuts fall inside the headers as well
    // as inside the pixel rows.
    for (std::size_t length = 0; length < good.size(); ++length) {
        test::writeFile(path, Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length)));
        SCOPED_TRACE(::testing::Message() << "length " << length);
        expectCleanLoad(path);
    }
}

// Inputs that once found a fault, replayed through the whole run with the outcome each must
// have. Every file in crashers/ needs its row here.
TEST(Crashers, ReplayThroughTheWholeRun) {
    // `status` is what runPipeline returns and `out` the whole text it prints. A row with status 1
    // also expects a map file, one with status 0 expects none.
    const struct {
        const char* file;
        int status;
        const char* out;
    } expected[] = {
        {"flavour-zero-width-two-billion-rows.bmp", 0, "This is a compressed file."},
        {"size-product-overflow.bmp", 0, "Unsupported picture size"},
        {"table-row-above-pointer-overflow.bmp", 1, ""},
    };
    const auto files = filesIn(fs::path(ORLIVANE_TEST_DATA) / "crashers");
    // Together with the lookup below this ties files and rows both ways: a file without a row
    // fails there, and a row whose file is gone fails this count.
    EXPECT_EQ(files.size(), std::size(expected));
    test::TempDir dir;
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        const auto row = std::find_if(std::begin(expected), std::end(expected),
                                      [&](const auto& e) { return file.filename() == e.file; });
        ASSERT_NE(row, std::end(expected)) << "no expected outcome for this crasher";
        expectCleanLoad(file.string());
        Picture picture;  // and through the decoder of every format, the batch tool's
        const Outcome decoded = loadPicture(file.string(), picture);
        EXPECT_TRUE(decoded.ok() || !decoded.text().empty());
        std::string out(64, '\0');
        // The buffer starts as 64 zero bytes, so c_str() ends at the end of the printed text.
        // Closing the stream flushes it; before that the buffer may still be empty.
        std::FILE* sink = fmemopen(out.data(), out.size(), "w");
        const int status = runPipeline(file.string(), dir.path() + "/", sink);
        std::fclose(sink);
        EXPECT_EQ(status, row->status);
        EXPECT_STREQ(out.c_str(), row->out);
        EXPECT_EQ(test::fileExists(dir / (file.stem().string() + "_saliency.bmp")), status == 1);
    }
}

TEST(HostileHeaders, CostNothing) {
    test::TempDir dir;
    // A row of four 24-bit pixels takes 12 bytes, so 178956966 rows and the 54 header bytes make
    // 2147483646, or 2^31 - 2. One row more gives 2147483658, past the largest signed 32-bit
    // number.
    const struct {
        const char* name;
        std::int32_t width, height;
        std::uint16_t bits;
        std::uint32_t offBits, clrUsed;
        const char* status;
    } cases[] = {
        {"offset 2^31 - 1", 1, 1, 24, 0x7FFFFFFF, 0, "Unsupported picture size"},
        {"offset 2^31 - 1, no pixels", 0, 0, 24, 0x7FFFFFFF, 0, "OK"},
        {"palette of 2^31 - 1 entries", 1, 1, 8, 1078, 0x7FFFFFFF, "Read Error!"},
        // 2^31 - 2 bytes of pixels and file: more working memory than this kind of machine has.
        {"just under the 32-bit limits", 4, 178956966, 24, 54, 0, "Out of memory"},
        {"one row over the limits", 4, 178956967, 24, 54, 0, "Unsupported picture size"},
        {"top-down -2^31", 1, std::numeric_limits<std::int32_t>::min(), 24, 54, 0, "Unsupported picture size"},
        {"negative width", -5, 5, 24, 54, 0, "Unsupported picture size"},
        {"40000 x 40000", 40000, 40000, 24, 54, 0, "Unsupported picture size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // That outcome depends on the machine, so the case runs only where physical memory is
        // smaller than the run needs. The text is tested first, so the estimate is not asked for
        // the negative sizes in the table.
        if (std::string(c.status) == "Out of memory" && physicalMemoryBytes() >= runWorkingBytes(c.width, c.height))
            continue;  // a machine this large would take it
        test::BmpHeader h;
        h.width = c.width;
        h.height = c.height;
        h.bitCount = c.bits;
        h.offBits = c.offBits;
        h.clrUsed = c.clrUsed;
        Bytes file = h.bytes();
        // Six bytes follow the header whatever size it declares, so the large cases have almost
        // none of their data.
        test::append(file, Bytes(6, 0x11));
        test::writeFile(dir / "h.bmp", file);
        const auto start = std::chrono::steady_clock::now();
        // As the program meets them: its memory decision and the reader's checks.
        std::string out(64, '\0');
        std::FILE* sink = fmemopen(out.data(), out.size(), "w");
        runPipeline(dir / "h.bmp", dir.path() + "/", sink);
        std::fclose(sink);
        // A run that succeeds prints nothing, so "OK" in the table stands for an empty output.
        EXPECT_STREQ(out.c_str(), std::string(c.status) == "OK" ? "" : c.status);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    }
}

}  // namespace
}  // namespace orlivane
