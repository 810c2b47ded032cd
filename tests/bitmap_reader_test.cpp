/*
 * Checks two ways of reading a BMP through ImageFileHandler: readBitmap, which gives packed blue,
 * green, red bytes with the picture's bottom row first, and loadPixels, which gives one 0xRRGGBB
 * value a pixel with the top row first. Files are built in memory, written to a temporary
 * directory or a pipe, and read back. Two tables drive the bulk of the checks, one of files that
 * load and one of files that are refused. Separate tests cover damaged rows, memory limits, row
 * order and reuse of a handler.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <thread>

#include <sys/stat.h>

#include "bmp_fixture.h"
#include "orlivane/image_file_handler.h"
#include "temp_dir.h"

namespace orlivane {
namespace {

using test::BmpHeader;
using test::Bytes;

struct ReadOutcome {
    std::int32_t result;
    std::string status;
    std::int32_t width;
    std::int32_t height;
    std::int32_t bytesRead;
    Bytes bytes;
};

ReadOutcome readBytes(const Bytes& file) {
    test::TempDir dir;
    const std::string path = dir / "in.bmp";
    test::writeFile(path, file);
    ImageFileHandler handler;
    ReadOutcome out;
    // A size that no case expects, so a reader that left it unset, even on a refused file, would
    // show up as -7.
    out.width = out.height = -7;
    out.result = handler.readBitmap(path, out.bytes, out.width, out.height);
    out.status = handler.statusText;
    out.bytesRead = handler.bytesRead;
    return out;
}

BmpHeader header24(std::int32_t width, std::int32_t height) {
    BmpHeader h;
    h.width = width;
    h.height = height;
    return h;
}

// The data goes straight after the 54 header bytes, whatever offBits says. A case with a larger
// offset has to supply the gap or the palette as the start of its data.
Bytes withData(const BmpHeader& h, const Bytes& data) {
    Bytes file = h.bytes();
    test::append(file, data);
    return file;
}

// The 2 x 2 example: rows B0 G0 R0 B1 G1 R1 0 0 / B2 G2 R2 B3 G3 R3 0 0.
const Bytes kTwoByTwoData = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};

// A row is 2 x 3 = 6 bytes plus 2 pads, so the file ends at 54 + 2 x 8 = 70. Pads count towards
// bytesRead but stay out of the 12 bytes returned.
TEST(ReadBitmap, TwoByTwoKeepsFileOrderAndDropsPads) {
    const ReadOutcome out = readBytes(withData(header24(2, 2), kTwoByTwoData));
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.status, "OK");
    EXPECT_EQ(out.width, 2);
    EXPECT_EQ(out.height, 2);
    EXPECT_EQ(out.bytesRead, 70);
    EXPECT_EQ(out.bytes, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST(LoadPixels, TwoByTwoIsTopRowFirstPacked) {
    test::TempDir dir;
    test::writeFile(dir / "in.bmp", withData(header24(2, 2), kTwoByTwoData));
    ImageFileHandler handler;
    PixelBuffer pixels{99, 98, 97};
    std::int32_t w = 0, h = 0;
    ASSERT_EQ(handler.loadPixels(dir / "in.bmp", pixels, w, h), 1);
    // The file's second row is the picture's top, so it comes out first. Its first pixel, stored
    // as 7 8 9 for blue, green, red, packs to 0x090807.
    EXPECT_EQ(pixels, (PixelBuffer{0x090807, 0x0C0B0A, 0x030201, 0x060504}));
    EXPECT_EQ(handler.bytesRead, 70);
}

// Successful reads: the size, bytesRead and the bytes that come back.
struct GoodCase {
    const char* name;
    std::function<Bytes()> file;
    // bytesRead counts from the start of the file, with header, palette and gap included. For 24
    // bits it runs to the end the header promises, even when the file is shorter; for the other
    // depths it stops where the pixel data begins.
    std::int32_t width, height, bytesRead;
    std::function<Bytes()> expected;  // null: all zero
};

Bytes zeros(std::size_t n) { return Bytes(n, 0); }

const GoodCase kGood[] = {
    {"one pixel has one pad byte",
     [] {
         return withData(header24(1, 1), {1, 2, 3, 0});
     },
     1, 1, 58,
     [] {
         return Bytes{1, 2, 3};
     }},
    {"four wide has no pad", [] { return withData(header24(4, 1), Bytes(12, 5)); }, 4, 1, 66,
     [] { return Bytes(12, 5); }},
    {"offset 60 passes over 6 bytes",
     [] {
         BmpHeader h = header24(1, 1);
         h.offBits = 60;
         return withData(h, {9, 9, 9, 9, 9, 9, 1, 2, 3, 0});
     },
     1, 1, 64,
     [] {
         return Bytes{1, 2, 3};
     }},
    {"8 bits with 256 palette entries loads black",
     [] {
         // 256 entries of 4 bytes end at 54 + 1024 = 1078, right at the pixel offset. The 0x77
         // rows are not decoded: 3 x 2 x 3 = 18 zero bytes come back.
         BmpHeader h = header24(3, 2);
         h.bitCount = 8;
         h.offBits = 54 + 1024;
         return withData(h, Bytes(1024 + 8, 0x77));
     },
     3, 2, 1078, nullptr},
    {"1 bit reads 2 palette entries",
     [] {
         BmpHeader h = header24(2, 2);
         h.bitCount = 1;
         h.offBits = 62;
         return withData(h, Bytes(16, 0xFF));
     },
     2, 2, 62, nullptr},
    {"4 bits with 3 palette entries",
     [] {
         // clrUsed takes the place of the 16 entries that 4 bits allow: 3 x 4 = 12 bytes end at
         // 66, where 16 entries would run on to 118, past the offset.
         BmpHeader h = header24(2, 1);
         h.bitCount = 4;
         h.clrUsed = 3;
         h.offBits = 66;
         return withData(h, Bytes(16, 0xFF));
     },
     2, 1, 66, nullptr},
    {"16 bits has no palette and loads black",
     [] {
         BmpHeader h = header24(2, 1);
         h.bitCount = 16;
         return withData(h, Bytes(4, 0xFF));
     },
     2, 1, 54, nullptr},
    {"32 bits loads black",
     [] {
         BmpHeader h = header24(1, 2);
         h.bitCount = 32;
         return withData(h, Bytes(8, 0xFF));
     },
     1, 2, 54, nullptr},
    {"2 bits loads black",
     [] {
         BmpHeader h = header24(1, 1);
         h.bitCount = 2;
         return withData(h, Bytes(4, 0xFF));
     },
     1, 1, 54, nullptr},
    {"108-byte information header is passed over",
     [] {
         // 14 + 108 = 122, so 68 filler bytes follow the 54 already read. The pixel and its pad
         // then end at 126.
         BmpHeader h = header24(1, 1);
         h.infoSize = 108;
         h.offBits = 122;
         Bytes file = withData(h, Bytes(68, 0xEE));
         test::append(file, {1, 2, 3, 0});
         return file;
     },
     1, 1, 126,
     [] {
         return Bytes{1, 2, 3};
     }},
    {"12-byte information header is read in the 40-byte layout",
     [] {
         BmpHeader h = header24(1, 1);
         h.infoSize = 12;
         return withData(h, {1, 2, 3, 0});
     },
     1, 1, 58,
     [] {
         return Bytes{1, 2, 3};
     }},
    {"cut short in rows without pads leaves zeros", [] { return withData(header24(4, 2), Bytes(12 + 7, 4)); }, 4, 2, 78,
     [] {
         // 19 of the 24 data bytes exist. Six whole pixels take 18, and the last byte belongs to a
         // seventh that stays 0. With no pads to miss, the shortage is no failure, and bytesRead
         // is still 54 + 24 = 78.
         Bytes b(24, 0);
         for (int i = 0; i < 18; ++i) b[static_cast<std::size_t>(i)] = 4;
         return b;
     }},
    {"a pixel of which 2 bytes remain stays 0", [] { return withData(header24(4, 1), Bytes(3 + 2, 6)); }, 4, 1, 66,
     [] {
         Bytes b(12, 0);
         b[0] = b[1] = b[2] = 6;
         return b;
     }},
    {"width 0", [] { return header24(0, 5).bytes(); }, 0, 5, 54, [] { return Bytes{}; }},
    {"height 0", [] { return header24(7, 0).bytes(); }, 7, 0, 54, [] { return Bytes{}; }},
    {"bytes after the last row are ignored",
     [] {
         return withData(header24(1, 1), {1, 2, 3, 0, 8, 8, 8, 8, 8});
     },
     1, 1, 58,
     [] {
         return Bytes{1, 2, 3};
     }},
    {"top-down rows land bottom row first",
     [] {
         // The height comes back as 2, without its sign. The rows are turned round to keep
         // readBitmap's bottom-first order, so the second stored row, 4 5 6, leads.
         BmpHeader h = header24(1, 2);
         h.height = -2;
         return withData(h, {1, 2, 3, 0, 4, 5, 6, 0});
     },
     1, 2, 62, [] { return Bytes{4, 5, 6, 1, 2, 3}; }},
    {"offset far past the end of the file",
     [] {
         // The 12-byte row ends at exactly 2^31 - 1, which is still accepted. The file stops after
         // its header, but four pixels need no pads, so the row comes back as zeros.
         BmpHeader h = header24(4, 1);
         h.offBits = 0x7FFFFFFF - 12;
         return h.bytes();
     },
     4, 1, 0x7FFFFFFF, nullptr},
};

TEST(ReadBitmap, GoodFiles) {
    for (const GoodCase& c : kGood) {
        SCOPED_TRACE(c.name);
        const ReadOutcome out = readBytes(c.file());
        EXPECT_EQ(out.result, 1);
        EXPECT_EQ(out.status, "OK");
        EXPECT_EQ(out.width, c.width);
        EXPECT_EQ(out.height, c.height);
        EXPECT_EQ(out.bytesRead, c.bytesRead);
        const Bytes expected = c.expected ? c.expected() : zeros(static_cast<std::size_t>(c.width) * c.height * 3);
        EXPECT_EQ(out.bytes, expected);
    }
}

// Failures: the status text, and the size left behind.
struct BadCase {
    const char* name;
    std::function<Bytes()> file;
    const char* status;
    // Every case here leaves these at 0: a file refused before its rows are read reports no size,
    // whatever its header says.
    std::int32_t width = 0, height = 0;
};

BmpHeader compressed(std::uint32_t compression, std::uint16_t bits) {
    BmpHeader h = header24(1, 1);
    h.compression = compression;
    h.bitCount = bits;
    return h;
}

// Sums behind the size cases: 715827883 x 3 = 2147483649 is over 2^31 - 1 = 2147483647, while one
// pixel fewer gives 2147483646. 12 x 178956967 = 2147483604 is under it, but the 54 bytes ahead
// move the end to 2147483658. A height of -2^31 has no positive int32 counterpart.
const BadCase kBad[] = {
    {"empty file", [] { return Bytes{}; }, "Read Error!"},
    {"one byte", [] { return Bytes{'B'}; }, "Read Error!"},
    {"two bytes not BM",
     [] {
         // The signature is judged before the rest of the header is needed, so two wrong bytes
         // give this text and not the read error that a bare BM gets.
         return Bytes{'B', 'A'};
     },
     "Not a valid BMP File"},
    {"first byte wrong",
     [] {
         return Bytes{'X', 'M', 0, 0};
     },
     "Not a valid BMP File"},
    {"BM and 51 bytes",
     [] {
         Bytes file = header24(1, 1).bytes();
         file.pop_back();
         return file;
     },
     "Read Error!"},
    {"BM alone",
     [] {
         return Bytes{'B', 'M'};
     },
     "Read Error!"},
    {"compression 1", [] { return compressed(1, 8).bytes(); }, "This is a compressed file."},
    {"compression 2", [] { return compressed(2, 4).bytes(); }, "This is a compressed file."},
    {"compression 3", [] { return compressed(3, 24).bytes(); }, "This is a compressed file."},
    {"palette cut short",
     [] {
         BmpHeader h = header24(1, 1);
         h.bitCount = 8;
         h.offBits = 1078;
         return withData(h, Bytes(1023, 0));
     },
     "Read Error!"},
    {"palette count 2^31 - 1",
     [] {
         // The palette would take about 8 GB, a byte count beyond int32. The offset of 54 leaves
         // no room for a palette either, but running out of file is reported first.
         BmpHeader h = header24(1, 1);
         h.bitCount = 8;
         h.clrUsed = 0x7FFFFFFF;
         return withData(h, Bytes(16, 0));
     },
     "Read Error!"},
    {"palette past the pixel offset",
     [] {
         BmpHeader h = header24(1, 1);
         h.bitCount = 8;
         h.offBits = 1077;
         return withData(h, Bytes(1100, 0));
     },
     "Corrupt palette"},
    {"offset below 54",
     [] {
         BmpHeader h = header24(1, 1);
         h.offBits = 53;
         return withData(h, {1, 2, 3, 0});
     },
     "Corrupt palette"},
    {"offset 0",
     [] {
         BmpHeader h = header24(1, 1);
         h.offBits = 0;
         return withData(h, {1, 2, 3, 0});
     },
     "Corrupt palette"},
    {"offset 2^31 (negative)",
     [] {
         BmpHeader h = header24(1, 1);
         h.offBits = 0x80000000u;
         return withData(h, {1, 2, 3, 0});
     },
     "Corrupt palette"},
    {"negative width", [] { return header24(-1, 1).bytes(); }, "Unsupported picture size"},
    {"height -2^31", [] { return header24(1, std::numeric_limits<std::int32_t>::min()).bytes(); },
     "Unsupported picture size"},
    {"40000 x 40000 on a 60-byte file", [] { return withData(header24(40000, 40000), Bytes(6, 0)); },
     "Unsupported picture size"},
    {"bytes one over 2^31 - 1", [] { return header24(715827883, 1).bytes(); }, "Unsupported picture size"},
    {"row size x height one over the limit", [] { return header24(4, 178956967).bytes(); }, "Unsupported picture size"},
    {"end of pixel data past 2^31 - 1",
     [] {
         // The 4-byte row ends at 2^31, one past the limit; the far offset among the good files
         // ends exactly on it.
         BmpHeader h = header24(1, 1);
         h.offBits = 0x7FFFFFFF - 3;
         return h.bytes();
     },
     "Unsupported picture size"},
};

TEST(ReadBitmap, BadFiles) {
    for (const BadCase& c : kBad) {
        SCOPED_TRACE(c.name);
        // The time bound catches a reader that works through the sizes a header claims instead of
        // stopping where the short file does.
        const auto start = std::chrono::steady_clock::now();
        ReadOutcome out = readBytes(c.file());
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(out.status, c.status);
        EXPECT_EQ(out.width, c.width);
        EXPECT_EQ(out.height, c.height);
        EXPECT_TRUE(out.bytes.empty());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
}

// A missing pad byte is an error where a missing pixel byte is not. The pixel 4 5 6 is stored
// before its pad is read, so the call returns 0 yet leaves the size and the bytes in place. This
// status text has no exclamation mark, unlike the one for a short header or palette.
TEST(ReadBitmap, MissingPadByteFailsAfterStoringThePixels) {
    // 1 x 2: the first row is whole, the second loses its pad byte.
    const ReadOutcome out = readBytes(withData(header24(1, 2), {1, 2, 3, 0, 4, 5, 6}));
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.status, "Read Error");
    EXPECT_EQ(out.width, 1);
    EXPECT_EQ(out.height, 2);
    EXPECT_EQ(out.bytes, (Bytes{1, 2, 3, 4, 5, 6}));
}

TEST(ReadBitmap, CannotOpen) {
    ImageFileHandler handler;
    ByteBuffer bytes{1, 2};
    std::int32_t w = 5, h = 5;
    EXPECT_EQ(handler.readBitmap("/no/such/dir/x.bmp", bytes, w, h), 0);
    EXPECT_EQ(handler.statusText, "Can't open file for reading :\n/no/such/dir/x.bmp");
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(bytes, (ByteBuffer{1, 2}));  // untouched
}

TEST(ReadBitmap, FailureThenSuccessLeavesOk) {
    test::TempDir dir;
    test::writeFile(dir / "bad.bmp", {'X', 'Y'});
    test::writeFile(dir / "good.bmp", withData(header24(1, 1), {1, 2, 3, 0}));
    ImageFileHandler handler;
    ByteBuffer bytes;
    std::int32_t w, h;
    EXPECT_EQ(handler.readBitmap(dir / "bad.bmp", bytes, w, h), 0);
    EXPECT_EQ(handler.readBitmap(dir / "good.bmp", bytes, w, h), 1);
    EXPECT_EQ(handler.statusText, "OK");
}

// The limits count the reader's own buffer (3 bytes a pixel for readBitmap, 4 for
// loadPixels) and what the caller says it will hold besides.
TEST(ReadBitmap, PicturesBeyondTheMemoryLimitAreRefused) {
    test::TempDir dir;
    // 120 pixels take 360 bytes in one form and 480 in the other, so 359 and 479 are each one byte
    // short. The file is a bare header, which still loads because no pad read can fail.
    test::writeFile(dir / "p.bmp", header24(12, 10).bytes());  // rows without pad bytes
    const struct {
        const char* name;
        std::uint64_t memory;
        std::int32_t readResult, loadResult;
    } cases[] = {
        {"bytes and pixels fit", 480, 1, 1},
        {"bytes fit, pixels do not", 479, 1, 0},
        {"neither fits", 359, 0, 0},

    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DecodeLimits limits;
        limits.memoryBytes = c.memory;
        ImageFileHandler handler;
        ByteBuffer bytes;
        PixelBuffer pixels;
        std::int32_t w = -1, h = -1;
        EXPECT_EQ(handler.readBitmap(dir / "p.bmp", bytes, w, h, limits), c.readResult);
        EXPECT_EQ(handler.statusText, c.readResult ? "OK" : "Out of memory");
        EXPECT_EQ(w, c.readResult ? 12 : 0);
        EXPECT_EQ(handler.loadPixels(dir / "p.bmp", pixels, w, h, limits), c.loadResult);
        EXPECT_EQ(handler.statusText, c.loadResult ? "OK" : "Out of memory");
        EXPECT_EQ(pixels.size(), c.loadResult ? 120u : 0u);
    }
}

TEST(LoadPixels, TopDownLoadsLikeItsBottomUpTwin) {
    test::TempDir dir;
    // Widths 1, 3, 5 and 4 give 1, 3, 1 and 0 pad bytes a row.
    for (const auto& [w, h] : {std::pair{1, 1}, {3, 2}, {5, 4}, {4, 3}}) {
        const auto pixels = test::randomPixels(static_cast<std::size_t>(w * h), static_cast<std::uint32_t>(w * 10 + h));
        test::writeFile(dir / "up.bmp", test::makeBmp24(w, h, pixels, false));
        test::writeFile(dir / "down.bmp", test::makeBmp24(w, h, pixels, true));
        ImageFileHandler a, b;
        PixelBuffer pa, pb;
        std::int32_t wa, ha, wb, hb;
        ASSERT_EQ(a.loadPixels(dir / "up.bmp", pa, wa, ha), 1);
        ASSERT_EQ(b.loadPixels(dir / "down.bmp", pb, wb, hb), 1);
        EXPECT_EQ(pa, pixels);
        EXPECT_EQ(pb, pixels);
        EXPECT_EQ(hb, h);
        EXPECT_EQ(a.bytesRead, b.bytesRead);
    }
}

TEST(LoadPixels, AfterFailureHoldsWidthTimesHeightPixels) {
    test::TempDir dir;
    ImageFileHandler handler;
    PixelBuffer pixels{1, 2, 3};
    std::int32_t w, h;
    test::writeFile(dir / "bad.bmp", {'B'});
    EXPECT_EQ(handler.loadPixels(dir / "bad.bmp", pixels, w, h), 0);
    EXPECT_TRUE(pixels.empty());
    // Pad read fails in the second row: the first row (the picture's bottom) is kept.
    test::writeFile(dir / "cut.bmp", withData(header24(1, 2), {1, 2, 3, 0, 4, 5}));
    // The second row has 2 of its pixel's 3 bytes, so that pixel stays 0 before the pad read
    // fails. It is the top row, hence the 0 ahead of 0x030201.
    EXPECT_EQ(handler.loadPixels(dir / "cut.bmp", pixels, w, h), 0);
    EXPECT_EQ(handler.statusText, "Read Error");
    EXPECT_EQ(pixels, (PixelBuffer{0, 0x030201}));
}

TEST(LoadPixels, ReadsFromAStreamThatCannotSeek) {
    test::TempDir dir;
    const std::string fifo = dir / "pipe.bmp";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    BmpHeader h = header24(1, 1);
    h.offBits = 60;
    // The six 9s have to be read and dropped, since a pipe can't jump ahead to offset 60.
    const Bytes file = withData(h, {9, 9, 9, 9, 9, 9, 1, 2, 3, 0});
    // Opening a pipe blocks until its other end is opened too, so the writer needs a thread of its
    // own, joined after loadPixels has read.
    std::thread writer([&] { test::writeFile(fifo, file); });
    ImageFileHandler handler;
    PixelBuffer pixels;
    std::int32_t w, hh;
    EXPECT_EQ(handler.loadPixels(fifo, pixels, w, hh), 1);
    writer.join();
    EXPECT_EQ(pixels, (PixelBuffer{0x030201}));
    EXPECT_EQ(handler.bytesRead, 64);
}

}  // namespace
}  // namespace orlivane
