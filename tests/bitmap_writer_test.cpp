/*
 * Checks the files that writeBitmap() produces and what it leaves on disk when it fails. The
 * handler's statusText carries the outcome, and the tests then look at the file itself or read it
 * back with readBitmap(). Failures are brought about by bad arguments, a missing folder, a device
 * that takes no data and a file-size limit set in a child process.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "bmp_fixture.h"
#include "orlivane/image_file_handler.h"
#include "temp_dir.h"

namespace orlivane {
namespace {

using test::Bytes;

// Builds a little-endian number from its last byte down, so the bytes 54, 0, 0, 0 give 54. at()
// throws if the field reaches past the end of the file.
std::uint32_t field(const Bytes& file, std::size_t offset, int size) {
    std::uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = (v << 8) | file.at(offset + static_cast<std::size_t>(i));
    return v;
}

TEST(WriteBitmap, SizesAndPadding) {
    const struct {
        std::int32_t width, height;
        // The size is 54 header bytes plus padded rows. 5 x 3 has 15 colour bytes a row, padded to
        // 16, which gives 54 + 3 * 16 = 102; 3 x 4 reaches the same size with 4 rows of 12.
        std::uint32_t fileSize;
    } cases[] = {{1, 1, 58}, {2, 2, 70}, {3, 1, 66}, {4, 1, 66}, {5, 3, 102}, {3, 4, 102}};
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        // Rows are handed over packed; the writer adds the pads, which the loop below expects to
        // be 0.
        const Bytes pixels(static_cast<std::size_t>(c.width * c.height * 3), 0xAB);
        ImageFileHandler handler;
        // Writing must leave this value from an earlier read as it is.
        handler.bytesRead = 1234;
        handler.writeBitmap(dir / "out.bmp", pixels.data(), c.width, c.height);
        EXPECT_EQ(handler.statusText, "OK");
        EXPECT_EQ(handler.bytesRead, 1234);
        const Bytes file = test::readFile(dir / "out.bmp");
        ASSERT_EQ(file.size(), c.fileSize);
        const std::size_t rowSize = (static_cast<std::size_t>(c.width) * 3 + 3) / 4 * 4;
        const Bytes expectedHeader = [&] {
            test::BmpHeader h;
            h.fileSize = c.fileSize;
            h.width = c.width;
            h.height = c.height;
            return h.bytes();
        }();
        EXPECT_EQ(Bytes(file.begin(), file.begin() + 54), expectedHeader);
        for (std::int32_t r = 0; r < c.height; ++r)
            for (std::size_t i = 0; i < rowSize; ++i)
                EXPECT_EQ(file[54 + static_cast<std::size_t>(r) * rowSize + i],
                          i < static_cast<std::size_t>(c.width) * 3 ? 0xAB : 0);
    }
}

TEST(WriteBitmap, HeightZeroIsAHeaderAlone) {
    test::TempDir dir;
    ImageFileHandler handler;
    handler.writeBitmap(dir / "out.bmp", nullptr, 5, 0);
    EXPECT_EQ(handler.statusText, "OK");
    const Bytes file = test::readFile(dir / "out.bmp");
    ASSERT_EQ(file.size(), 54u);
    EXPECT_EQ(field(file, 2, 4), 54u);
    EXPECT_EQ(field(file, 22, 4), 0u);
}

// Rows that cannot be written leave no file: rows of no bytes, and no bytes at all.
TEST(WriteBitmap, RowsWithoutBytesLeaveNoFile) {
    const struct {
        std::int32_t width, height;
        const char* status;
    } cases[] = {{0, 1, "fwrite error\nGiving up"}, {10, 10, "Unsupported picture size"}};
    for (const auto& c : cases) {
        test::TempDir dir;
        ImageFileHandler handler;
        handler.writeBitmap(dir / "out.bmp", nullptr, c.width, c.height);
        EXPECT_EQ(handler.statusText, c.status) << c.width << " x " << c.height;
        EXPECT_FALSE(test::fileExists(dir / "out.bmp"));
    }
}

TEST(WriteBitmap, MissingFolder) {
    test::TempDir dir;
    const Bytes pixels(3, 1);
    ImageFileHandler handler;
    handler.writeBitmap(dir / "no/such/out.bmp", pixels.data(), 1, 1);
    EXPECT_EQ(handler.statusText, "Can't open file for writing");
    EXPECT_FALSE(test::fileExists(dir / "no"));
}

TEST(WriteBitmap, ReplacesAnExistingFile) {
    test::TempDir dir;
    test::writeFile(dir / "out.bmp", Bytes(5000, 7));
    const Bytes pixels(3, 1);
    ImageFileHandler handler;
    handler.writeBitmap(dir / "out.bmp", pixels.data(), 1, 1);
    EXPECT_EQ(test::readFile(dir / "out.bmp").size(), 58u);
}

TEST(WriteBitmap, ReadsBackUnchanged) {
    test::TempDir dir;
    for (std::int32_t w = 1; w <= 6; ++w) {
        for (std::int32_t h = 1; h <= 3; ++h) {
            Bytes pixels(static_cast<std::size_t>(w * h * 3));
            // 37 is odd, so the first 256 values differ from each other. The largest picture here
            // has 54 bytes, so a misplaced byte would show.
            for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 37 + 11);
            ImageFileHandler handler;
            handler.writeBitmap(dir / "rt.bmp", pixels.data(), w, h);
            ByteBuffer back;
            std::int32_t bw, bh;
            ASSERT_EQ(handler.readBitmap(dir / "rt.bmp", back, bw, bh), 1);
            EXPECT_EQ(bw, w);
            EXPECT_EQ(bh, h);
            EXPECT_EQ(back, pixels);
            EXPECT_EQ(static_cast<std::size_t>(handler.bytesRead), test::readFile(dir / "rt.bmp").size());
        }
    }
}

TEST(WriteBitmap, FullDeviceIsReportedAndLeftInPlace) {
    // /dev/full can be opened but refuses data. Removing a failed output file must not extend to
    // it, so it still has to be a character device afterwards.
    struct stat before {};
    if (stat("/dev/full", &before) != 0) GTEST_SKIP() << "no /dev/full";
    const Bytes pixels(3 * 4 * 4, 9);
    ImageFileHandler handler;
    handler.writeBitmap("/dev/full", pixels.data(), 4, 4);
    EXPECT_EQ(handler.statusText, "fwrite error\nGiving up");
    struct stat after {};
    ASSERT_EQ(stat("/dev/full", &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode));
}

// Runs in a child process: a file-size limit makes a write fail part way.
void writeUnderFileSizeLimit(const std::string& path) {
    // The default action of SIGXFSZ would end the process. Ignored, it lets the write fail with an
    // error that writeBitmap() can report.
    std::signal(SIGXFSZ, SIG_IGN);
    // The picture needs 54 + 120000 bytes, so the limit strikes part way. The hard limit drops
    // too, and an unprivileged process cannot raise it again.
    const rlimit limit{20000, 20000};
    setrlimit(RLIMIT_FSIZE, &limit);
    const Bytes pixels(3 * 200 * 200, 5);
    ImageFileHandler handler;
    handler.writeBitmap(path, pixels.data(), 200, 200);
    const bool reported = handler.statusText == "fwrite error\nGiving up";
    // The parent sees both conditions through the exit code. std::exit() skips the destructors of
    // local objects, so the child does not tear down the TempDir that the test still uses.
    std::exit(reported && !test::fileExists(path) ? 0 : 1);
}

TEST(WriteBitmap, PartlyWrittenFileIsRemoved) {
    test::TempDir dir;
    EXPECT_EXIT(writeUnderFileSizeLimit(dir / "big.bmp"), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orlivane
