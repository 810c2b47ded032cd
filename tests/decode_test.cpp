// The in-memory reader and writer against the file reader and the byte layout they share.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "bmp_fixture.h"
#include "cpu_levels.h"
#include "orlivane/bmp.h"
#include "orlivane/image_file_handler.h"
#include "temp_dir.h"

namespace orlivane {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// decodeBmp on the bytes, loadBmp and loadPixels on the file: one outcome.
void expectSameOutcomeEverywhere(const Bytes& file, const std::string& path) {
    // All three readers get the same bytes: one from memory, two through the file at path, which
    // is overwritten on each call.
    test::writeFile(path, file);
    Picture fromMemory, fromFile;
    const Status memoryStatus = decodeBmp(file.data(), file.size(), fromMemory);
    const Status fileStatus = loadBmp(path, fromFile);
    ImageFileHandler handler;
    PixelBuffer pixels;
    // The sizes start at -1, so a failing loadPixels that left them untouched would not match the
    // decoded picture.
    std::int32_t w = -1, h = -1;
    const std::int32_t result = handler.loadPixels(path, pixels, w, h);
    // A failed ASSERT returns from this helper only; the calling loop goes on with its next file.
    ASSERT_EQ(memoryStatus, fileStatus);
    EXPECT_EQ(handler.statusText, statusMessage(memoryStatus));
    EXPECT_EQ(result, memoryStatus == Status::Ok ? 1 : 0);
    EXPECT_EQ(fromMemory.width, fromFile.width);
    EXPECT_EQ(fromMemory.height, fromFile.height);
    EXPECT_EQ(fromMemory.pixels, fromFile.pixels);
    EXPECT_EQ(w, fromMemory.width);
    EXPECT_EQ(h, fromMemory.height);
    EXPECT_EQ(pixels, fromMemory.pixels);
    // The pixel count must match the size after a failure too, so a refused file may not leave a
    // size without pixels.
    EXPECT_EQ(fromMemory.pixels.size(),
              static_cast<std::size_t>(fromMemory.width) * static_cast<std::size_t>(fromMemory.height));
}

TEST(DecodeBmp, SameOutcomeAsTheFileReaderOnEveryFlipAndTruncation) {
    test::TempDir dir;
    const Bytes good = test::makeBmp24(3, 2, {0x102030, 0x405060, 0x708090, 0xA0B0C0, 0xD0E0F0, 0x0F1E2D});
    // The file has 78 bytes: 54 of header and two rows of 9 pixel bytes plus 3 padding bytes. Each
    // byte is replaced in three ways. Setting the top byte of a little-endian field to 0x80 makes
    // it negative, so the width 3 turns into 3 - 2^31.
    for (std::size_t i = 0; i < good.size(); ++i)
        for (const std::uint8_t value : {std::uint8_t(good[i] ^ 0xFF), std::uint8_t(0x00), std::uint8_t(0x80)}) {
            Bytes changed = good;
            changed[i] = value;
            SCOPED_TRACE(::testing::Message() << "byte " << i << " = " << int(value));
            expectSameOutcomeEverywhere(changed, dir / "f.bmp");
        }
    // The lengths run from the empty file to the whole one, so cuts fall inside the header, the
    // rows and the final padding.
    for (std::size_t length = 0; length <= good.size(); ++length) {
        SCOPED_TRACE(::testing::Message() << "length " << length);
        expectSameOutcomeEverywhere(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length)),
                                    dir / "f.bmp");
    }
}

TEST(DecodeBmp, SameOutcomeAsTheFileReaderOnThePublicSuite) {
    test::TempDir dir;
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(ORLIVANE_TEST_DATA) / "bmpsuite")) {
        if (!entry.is_regular_file() || entry.path().extension() != ".bmp") continue;
        SCOPED_TRACE(entry.path().string());
        expectSameOutcomeEverywhere(test::readFile(entry.path().string()), dir / "f.bmp");
        ++files;
    }
    // Guards against a nearly empty data folder, with which the loop would pass without testing
    // much.
    EXPECT_GT(files, 80);
}

TEST(DecodeBmp, NoBytes) {
    Picture picture;
    // A stale width shows that a failed decode resets the picture and does not just return an
    // error.
    picture.width = 3;
    EXPECT_EQ(decodeBmp(nullptr, 0, picture), Status::ReadErrorHeader);
    EXPECT_EQ(picture.width, 0);
    // The signature is right but nothing follows it, so the error is about reading the header, not
    // about the file type.
    const std::uint8_t bm[] = {'B', 'M'};
    EXPECT_EQ(decodeBmp(bm, 2, picture), Status::ReadErrorHeader);
    EXPECT_EQ(decodeBmp(bm, 1, picture), Status::ReadErrorHeader);
    Picture missing;
    EXPECT_EQ(loadBmp("/no/such/dir/x.bmp", missing), Status::CantOpenForReading);
}

TEST(DecodeBmp, RefusesPicturesBeyondItsMemoryLimitBeforeAllocating) {
    test::BmpHeader h;
    h.width = 1000;
    h.height = 1000;
    const Bytes file = h.bytes();  // no pixel data at all
    DecodeLimits limits;
    // 1000 x 1000 pixels at 4 bytes each need exactly 4,000,000 bytes. The limit is inclusive:
    // this value passes and one byte less is refused. The rows absent from the file do not make
    // the decode fail.
    limits.memoryBytes = 4'000'000;
    Picture picture;
    EXPECT_EQ(decodeBmp(file.data(), file.size(), picture, limits), Status::Ok);  // 4 bytes a pixel fit
    EXPECT_EQ(picture.pixels.size(), 1'000'000u);
    limits.memoryBytes = 3'999'999;
    // The picture still holds the million pixels of the successful decode, so the checks below
    // show that a refusal clears them.
    EXPECT_EQ(decodeBmp(file.data(), file.size(), picture, limits), Status::OutOfMemory);
    EXPECT_EQ(picture.width, 0);
    EXPECT_TRUE(picture.pixels.empty());
}

TEST(ProbeBmp, DeclaredSizeWithoutPixels) {
    test::TempDir dir;
    const auto header = [](std::int32_t w, std::int32_t h) {
        test::BmpHeader b;
        b.width = w;
        b.height = h;
        return b.bytes();
    };
    // The probe works from the header alone and reports a top-down height of -7 as 7. "XY" and
    // "BM" are both four bytes long: the wrong signature is reported as such, and only the right
    // one gets as far as the short header.
    const struct {
        const char* name;
        Bytes file;
        Status status;
        std::int32_t width, height;
    } cases[] = {
        {"header only", header(4000, 3000), Status::Ok, 4000, 3000},
        {"top-down", header(5, -7), Status::Ok, 5, 7},
        {"too large", header(40000, 40000), Status::UnsupportedSize, 0, 0},
        {"not a BMP", {'X', 'Y', 0, 0}, Status::NotBmp, 0, 0},
        {"cut short", {'B', 'M', 0, 0}, Status::ReadErrorHeader, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(dir / "p.bmp", c.file);
        // Starting from -1 shows that a failed probe writes 0 to both sizes.
        std::int32_t w = -1, h = -1;
        EXPECT_EQ(probeBmp(dir / "p.bmp", w, h), c.status);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
    std::int32_t w = -1, h = -1;
    EXPECT_EQ(probeBmp(dir / "none.bmp", w, h), Status::CantOpenForReading);
}

// Rows are unpacked and packed four pixels a shuffle at Ssse3 and up: every width's tail.
class BmpRowsAtLevel : public test::PerCpuLevel {};
ORLIVANE_FOR_EACH_CPU_LEVEL(BmpRowsAtLevel);

TEST_P(BmpRowsAtLevel, EncodeAndDecodeMatchTheFileLayout) {
    test::TempDir dir;
    std::uint32_t seed = 40;
    // Widths 1 to 37 cover each remainder of a four-pixel step and each row padding from 0 to 3
    // bytes: 37 is nine full steps and one pixel over.
    for (std::int32_t w = 1; w <= 37; ++w)
        for (const std::int32_t h : {1, 2, 5}) {
            SCOPED_TRACE(::testing::Message() << w << "x" << h);
            const auto pixels = test::randomPixels(static_cast<std::size_t>(w * h), seed++);
            const Bytes expected = test::makeBmp24(w, h, pixels);
            Picture picture;
            ASSERT_EQ(decodeBmp(expected.data(), expected.size(), picture), Status::Ok);
            ASSERT_EQ(picture.pixels, pixels);
            // The encoder and the file writer must both give back the very bytes that were
            // decoded, padding and header included.
            std::vector<std::uint8_t> encoded;
            ASSERT_EQ(encodeBmp(picture.view(), encoded), Status::Ok);
            ASSERT_EQ(encoded, expected);
            ASSERT_EQ(saveBmp(dir / "s.bmp", picture.view()), Status::Ok);
            ASSERT_EQ(test::readFile(dir / "s.bmp"), expected);
        }
}

TEST(EncodeBmp, StridedViewAndTopByte) {
    // A 2 x 2 window of a 3-pixel-wide picture, with junk in the top bytes.
    const PixelBuffer wide{0xFF000001, 0x00000002, 0xAA0000FF, 0x00000003, 0x11000004, 0x000000FF};
    // The stride of 3 skips the third pixel of each row, so the window takes elements 0, 1, 3 and
    // 4. Both skipped pixels hold 0xFF in the low byte, which would show in the output if the
    // stride were ignored.
    const PictureView window{wide.data(), 2, 2, 3};
    std::vector<std::uint8_t> encoded;
    ASSERT_EQ(encodeBmp(window, encoded), Status::Ok);
    EXPECT_EQ(encoded, test::makeBmp24(2, 2, {1, 2, 3, 4}));
}

TEST(EncodeBmp, Refusals) {
    const PixelBuffer four(4, 0x123456);
    // A height of 0 is a valid file of just the 54 header bytes, while width 0 with rows is a
    // write error. The 0x7FFFFFF0 case has only four pixels behind it, so its size must be refused
    // before any pixel is read.
    const struct {
        const char* name;
        PictureView view;
        Status status;
        std::size_t size;
    } cases[] = {
        {"empty", {nullptr, 0, 0, 0}, Status::Ok, 54},
        {"no rows", {four.data(), 4, 0, 4}, Status::Ok, 54},
        {"negative width", {four.data(), -1, 1, 0}, Status::UnsupportedSize, 0},
        {"negative height", {four.data(), 1, -1, 1}, Status::UnsupportedSize, 0},
        {"too wide for the format", {four.data(), 0x7FFFFFF0, 1, 0x7FFFFFF0}, Status::UnsupportedSize, 0},
        {"no pixels", {nullptr, 2, 2, 2}, Status::SizeMismatch, 0},
        {"stride below width", {four.data(), 2, 2, 1}, Status::SizeMismatch, 0},
        {"width 0 with rows", {four.data(), 0, 2, 0}, Status::WriteError, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The one old byte shows that a refusal empties the output and that a success replaces it
        // instead of appending.
        std::vector<std::uint8_t> encoded{9};
        EXPECT_EQ(encodeBmp(c.view, encoded), c.status);
        EXPECT_EQ(encoded.size(), c.size);
    }
}

}  // namespace
}  // namespace orlivane
