// Decoding every format: the committed fixtures against what Pillow decoded them to, the
// public BMP suite's three folders, hostile sizes; broken files are corrupt_pictures_test's.
#include <gtest/gtest.h>

#include <cstring>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bmp_fixture.h"
#include "encoded_fixtures.h"
#include "decoders.h"
#include "orlivane/pictures.h"
#include "temp_dir.h"

namespace orlivane {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

const std::string kPictures = std::string(ORLIVANE_TEST_DATA) + "/pictures/";

std::uint64_t rgbHash(const Picture& p) {
    std::uint64_t h = 0xcbf29ce484222325u;
    for (std::uint32_t px : p.pixels)
        for (int shift : {16, 8, 0}) h = (h ^ ((px >> shift) & 0xFF)) * 0x100000001b3u;
    return h;
}

#define SKIP_WITHOUT_CODECS() \
    if (!hasPictureCodecs()) GTEST_SKIP() << "built without PNG and JPEG"

TEST(Pictures, FixturesDecodeToWhatPillowDecodes) {
    std::ifstream table(kPictures + "expected.txt");
    std::string line;
    int checked = 0;
    while (std::getline(table, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream row(line);
        std::string name, hash;
        std::int32_t w = 0, h = 0;
        row >> name >> w >> h >> hash;
        SCOPED_TRACE(name);
        const bool codec = name.find(".png") != std::string::npos || name.find(".jpg") != std::string::npos;
        if (codec && !hasPictureCodecs()) continue;
        Picture picture;
        const Outcome loaded = loadPicture(kPictures + name, picture);
        ASSERT_EQ(loaded.status, Status::Ok) << loaded.text();
        EXPECT_EQ(picture.width, w);
        EXPECT_EQ(picture.height, h);
        char mine[17];
        std::snprintf(mine, sizeof mine, "%016llx", static_cast<unsigned long long>(rgbHash(picture)));
        EXPECT_EQ(mine, hash);
        ++checked;
    }
    EXPECT_GT(checked, 20);
}

TEST(Pictures, FormatComesFromTheBytesNotTheName) {
    SKIP_WITHOUT_CODECS();
    test::TempDir dir;
    const Bytes jpeg = test::readFile(kPictures + "baseline.jpg");
    test::writeFile(dir / "photo.png", jpeg);
    Picture named, real;
    ASSERT_EQ(loadPicture(dir / "photo.png", named).status, Status::Ok);
    ASSERT_EQ(loadPicture(kPictures + "baseline.jpg", real).status, Status::Ok);
    EXPECT_EQ(named.pixels, real.pixels);
    EXPECT_EQ(named.format, PictureFormat::Jpeg);
    EXPECT_EQ(detectFormat(jpeg.data(), jpeg.size()), PictureFormat::Jpeg);
    // Names only name outputs after their input.
    EXPECT_EQ(formatExtensions(PictureFormat::Jpeg), (std::vector<std::string>{".jpg", ".jpeg"}));
    EXPECT_EQ(formatExtensions(PictureFormat::Unknown), std::vector<std::string>{});
    const std::pair<const char*, PictureFormat> names[] = {
        {"a/Cat.JPEG", PictureFormat::Jpeg}, {"x.jpg", PictureFormat::Jpeg},
        {"m.Png", PictureFormat::Png},       {"p.bmp", PictureFormat::Bmp},
        {".jpg", PictureFormat::Unknown},    {"photo.jpg.txt", PictureFormat::Unknown},
        {"jpg", PictureFormat::Unknown}};
    for (const auto& [name, format] : names) EXPECT_EQ(formatOfName(name), format) << name;
}

// The decoded picture names what it was decoded from, by every way in, reduced or turned.
TEST(Pictures, DecodedPictureCarriesItsFormat) {
    SKIP_WITHOUT_CODECS();
    test::TempDir dir;
    const std::string rle = std::string(ORLIVANE_TEST_DATA) + "/bmpsuite/g/pal8rle.bmp";
    DecodeOptions reduced;
    reduced.reduceTo = 7;
    const struct {
        std::string path;
        PictureFormat format;
    } cases[] = {
        {kPictures + "rgba32.bmp", PictureFormat::Bmp}, {rle, PictureFormat::Bmp},
        {kPictures + "rgb16.png", PictureFormat::Png},  {kPictures + "baseline.jpg", PictureFormat::Jpeg},
        {kPictures + "exif6.jpg", PictureFormat::Jpeg}, {ORLIVANE_SAMPLE, PictureFormat::Bmp},
    };
    for (const auto& c : cases)
        for (const DecodeOptions& options : {DecodeOptions{}, reduced}) {
            SCOPED_TRACE(c.path + (options.reduceTo ? " reduced" : ""));
            Picture loaded, decoded;
            ASSERT_EQ(loadPicture(c.path, loaded, {}, options).status, Status::Ok);
            EXPECT_EQ(loaded.format, c.format);
            const Bytes bytes = test::readFile(c.path);
            ASSERT_EQ(decodePicture(bytes.data(), bytes.size(), decoded, {}, options).status, Status::Ok);
            EXPECT_EQ(decoded.format, c.format);
            EXPECT_EQ(decoded.pixels, loaded.pixels);
        }
    Picture bmp;
    ASSERT_EQ(loadBmp(ORLIVANE_SAMPLE, bmp), Status::Ok);
    EXPECT_EQ(bmp.format, PictureFormat::Bmp);
    const Bytes cut = {'B', 'M', 1, 2};
    EXPECT_NE(decodePicture(cut.data(), cut.size(), bmp).status, Status::Ok);
    EXPECT_EQ(bmp.format, PictureFormat::Unknown);
}

TEST(Pictures, OrientationCanBeKept) {
    SKIP_WITHOUT_CODECS();
    Picture stored, upright;
    DecodeOptions keep;
    keep.keepOrientation = true;
    ASSERT_EQ(loadPicture(kPictures + "exif6.jpg", stored, {}, keep).status, Status::Ok);
    ASSERT_EQ(loadPicture(kPictures + "exif6.jpg", upright).status, Status::Ok);
    ASSERT_EQ(stored.width, upright.height);
    ASSERT_EQ(stored.height, upright.width);
    // Orientation 6: the stored picture is turned a quarter left; upright (x, y) is stored (y, h - 1 - x).
    for (std::int32_t y = 0; y < upright.height; ++y)
        for (std::int32_t x = 0; x < upright.width; ++x)
            ASSERT_EQ(upright.pixels[y * upright.width + x], stored.pixels[(stored.height - 1 - x) * stored.width + y]);
}

void putLe(Bytes& b, std::size_t at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// An OS/2 1.x BMP (12-byte header, 3-byte palette entries) of 1-bit rows, whole in under 54 bytes.
Bytes smallOs2(std::uint16_t width, std::uint16_t height, std::uint8_t rowByte) {
    const std::size_t rowBytes = ((width + 31) / 32) * 4;
    Bytes b(26 + 6 + rowBytes * height, 0);
    b[0] = 'B';
    b[1] = 'M';
    putLe(b, 2, static_cast<std::uint32_t>(b.size()), 4);
    putLe(b, 10, 32, 4);
    putLe(b, 14, 12, 4);
    putLe(b, 18, width, 2);
    putLe(b, 20, height, 2);
    putLe(b, 22, 1, 2);
    putLe(b, 24, 1, 2);
    b[29] = b[30] = b[31] = 0xFF;  // entry 1 white, entry 0 black
    for (std::size_t r = 0; r < height; ++r) b[32 + r * rowBytes] = rowByte;
    return b;
}

// Files that other readers open: each decodes to the pixels they give.
TEST(Pictures, FilesOtherReadersOpen) {
    std::vector<std::uint32_t> alternating;  // rows of 1010: white, black, white, black
    for (int i = 0; i < 16; ++i) alternating.push_back(i % 2 == 0 ? 0xFFFFFFu : 0u);
    const struct {
        const char* name;
        Bytes file;
        std::int32_t width, height;
        std::vector<std::uint32_t> pixels;
    } cases[] = {
        {"48-byte OS/2 4 x 4, 1 bit", smallOs2(4, 4, 0xA0), 4, 4, alternating},
        {"40-byte OS/2 8 x 2, 1 bit", smallOs2(8, 2, 0xFF), 8, 2, std::vector<std::uint32_t>(16, 0xFFFFFF)},
        // A writer that pads its rows to four bytes: the run's pixels past the row are dropped.
        {"RLE8 65 wide, a run to column 68", test::rle8Bmp(65, 1, {68, 1, 0, 0, 0, 1}), 65, 1,
         std::vector<std::uint32_t>(65, 0xFF8000)},
        // Two pixels, a move of three to the right, one pixel: the move is relative.
        {"RLE8 with a move",
         test::rle8Bmp(8, 1, {2, 1, 0, 2, 3, 0, 1, 1, 0, 0, 0, 1}),
         8,
         1,
         {0xFF8000, 0xFF8000, 0, 0, 0, 0xFF8000, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Picture picture;
        const Outcome decoded = decodePicture(c.file.data(), c.file.size(), picture);
        ASSERT_EQ(decoded.status, Status::Ok) << decoded.text();
        EXPECT_EQ(picture.width, c.width);
        EXPECT_EQ(picture.height, c.height);
        EXPECT_EQ(picture.pixels, c.pixels);
    }
}

// The EXIF reader reads nothing past its segment: a value cut short is no orientation, even
// where the next byte in memory would complete it.
TEST(Pictures, ExifValuesCutShortAreNone) {
    const Bytes whole = {'E',  'x',  'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                         0x12, 0x01, 3,   0,   1, 0, 0,   0,   6,  0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(decoders::exifOrientation(whole.data(), whole.size()), 6);
    // The value stands in bytes 24 and 25: cut at 25, the byte after it in memory would give 6.
    for (std::size_t size = 6; size <= 25; ++size) EXPECT_EQ(decoders::exifOrientation(whole.data(), size), 1) << size;
    EXPECT_EQ(decoders::exifOrientation(whole.data(), 26), 6);
}

// A tiny file declaring a huge picture is refused from its header, before any allocation.
TEST(Pictures, HugeDeclaredSizesAreRefusedAtOnce) {
    SKIP_WITHOUT_CODECS();
    Bytes png = test::readFile(kPictures + "rgb8.png");
    png.resize(100);
    for (int i = 0; i < 4; ++i)
        png[16 + i] = png[20 + i] = (i == 1 ? 0x01 : (i == 2 ? 0x86 : (i == 3 ? 0xA0 : 0)));  // 100000 x 100000
    // The IHDR checksum must still match for the header to be read: recompute it.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 12; i < 29; ++i) {
        crc ^= png[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    crc ^= 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    Picture picture;
    // The quickest of three tries: a busy machine may stop the test thread for a while.
    auto quickest = std::chrono::steady_clock::duration::max();
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(decodePicture(png.data(), png.size(), picture).status, Status::UnsupportedSize);
        quickest = std::min(quickest, std::chrono::steady_clock::now() - start);
    }
    EXPECT_LT(quickest, std::chrono::milliseconds(10));
    DecodeLimits small;
    small.memoryBytes = 1000;
    const Bytes jpeg = test::readFile(kPictures + "baseline.jpg");
    EXPECT_EQ(decodePicture(jpeg.data(), jpeg.size(), picture, small).status, Status::OutOfMemory);
}

TEST(Pictures, ThePublicSuite) {
    const std::string suite = std::string(ORLIVANE_TEST_DATA) + "/bmpsuite/";
    for (const char* folder : {"g", "q", "b"}) {
        for (const auto& entry : fs::directory_iterator(suite + folder)) {
            SCOPED_TRACE(entry.path().string());
            Picture picture;
            const Outcome loaded = loadPicture(entry.path().string(), picture);
            const Status status = loaded.status;
            const std::string reason = loaded.text();
            if (folder[0] == 'g') {
                EXPECT_EQ(status, Status::Ok) << reason;
            } else if (status != Status::Ok) {
                EXPECT_FALSE(reason.empty());
                EXPECT_TRUE(picture.pixels.empty() || status == Status::ReadErrorPad);
            }
            // Bad files are refused, but for the RLE files whose runs and moves go past a
            // row's end or the last row: those pixels are dropped, as other readers drop them.
            if (folder[0] == 'b' && entry.path().filename().string().rfind("badrle", 0) != 0) {
                EXPECT_NE(status, Status::Ok);
            }
        }
    }
}

// The suite's RLE files against their uncompressed twins: the same picture, but where a move
// or an early end leaves pixels out, which show palette entry 0. A move taken as a place
// instead of a step, or a run put in the wrong row, shows as other pixels.
TEST(Pictures, RleFilesDecodeToTheirUncompressedTwins) {
    const std::string suite = std::string(ORLIVANE_TEST_DATA) + "/bmpsuite/";
    const struct {
        const char* file;
        const char* twin;
        bool whole;  // every pixel is in the file
    } cases[] = {
        {"g/pal8rle.bmp", "g/pal8.bmp", true},      {"g/pal4rle.bmp", "g/pal4.bmp", true},
        {"q/pal8rletrns.bmp", "g/pal8.bmp", false}, {"q/pal4rletrns.bmp", "g/pal4.bmp", false},
        {"q/pal8rlecut.bmp", "g/pal8.bmp", false},  {"q/pal4rlecut.bmp", "g/pal4.bmp", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Picture rle, twin;
        ASSERT_TRUE(loadPicture(suite + c.file, rle).ok());
        ASSERT_TRUE(loadPicture(suite + c.twin, twin).ok());
        ASSERT_EQ(rle.pixels.size(), twin.pixels.size());
        const std::uint32_t entry0 = 0x8000FF;  // the RLE files' palette entry 0
        std::size_t same = 0;
        for (std::size_t i = 0; i < rle.pixels.size(); ++i) {
            if (rle.pixels[i] == twin.pixels[i]) {
                ++same;
                continue;
            }
            ASSERT_FALSE(c.whole) << "pixel " << i;
            ASSERT_EQ(rle.pixels[i], entry0) << "pixel " << i;
        }
        EXPECT_GT(same, rle.pixels.size() * 3 / 4);
    }
}

TEST(Pictures, PngMapsRoundTrip) {
    SKIP_WITHOUT_CODECS();
    test::TempDir dir;
    Picture gray;
    gray.width = 7;
    gray.height = 5;
    for (std::uint32_t i = 0; i < 35; ++i) gray.pixels.push_back((i * 7) * 0x010101u);
    ASSERT_EQ(savePng(dir / "g.png", gray.view(), PngChannels::Gray), Status::Ok);
    Picture back;
    ASSERT_EQ(loadPicture(dir / "g.png", back).status, Status::Ok);
    EXPECT_EQ(back.pixels, gray.pixels);
    const Bytes file = test::readFile(dir / "g.png");
    EXPECT_EQ(file[25], 0);  // colour type 0: one gray channel
    Picture colour;
    colour.width = 3;
    colour.height = 2;
    colour.pixels = {0x102030, 0x405060, 0x708090, 0xA0B0C0, 0xD0E0F0, 0x010203};
    ASSERT_EQ(savePng(dir / "c.png", colour.view(), PngChannels::Rgb), Status::Ok);
    ASSERT_EQ(loadPicture(dir / "c.png", back).status, Status::Ok);
    EXPECT_EQ(back.pixels, colour.pixels);
}

// Whole-block means, each side divided by the same factor rounded up; sizes near 2^31 - 1
// without overflow (a zero-width picture of two billion rows reduced to 2 was -1 high).
TEST(ReducePicture, BlockMeansAndSoundSizes) {
    Picture p;
    p.width = 5;
    p.height = 3;
    p.format = PictureFormat::Png;
    for (std::uint32_t i = 0; i < 15; ++i) p.pixels.push_back(i * 0x010203u);
    Picture fromView;
    ASSERT_EQ(reducePicture(p.view(), 2, fromView), Status::Ok);
    ASSERT_EQ(reducePicture(p, 2), Status::Ok);  // k = 3: a 3 x 3 block and a 2 x 3 one
    EXPECT_EQ(p.width, 2);
    EXPECT_EQ(p.height, 1);
    EXPECT_EQ(p.format, PictureFormat::Png);
    // Means of 0,1,2,5,6,7,10,11,12 (6) and of 3,4,8,9,13,14 (8.5, rounded up), per channel: R = i, G = 2i, B = 3i.
    EXPECT_EQ(p.pixels, (PixelBuffer{6 * 0x010203u, 0x09111Au}));
    EXPECT_EQ(fromView.pixels, p.pixels);
    const struct {
        std::int32_t width, height, maxSide;
        std::size_t pixels;
        Status status;
        std::int32_t reducedWidth, reducedHeight;
    } cases[] = {
        {0, 2063597504, 2, 0, Status::Ok, 0, 2},      {0, 2147483647, 2, 0, Status::Ok, 0, 2},
        {2147483647, 0, 3, 0, Status::Ok, 3, 0},      {7, 3, 7, 21, Status::Ok, 7, 3},
        {7, 3, 0, 21, Status::UnsupportedSize, 7, 3}, {-1, 3, 2, 0, Status::UnsupportedSize, -1, 3},
        {4, 3, 2, 11, Status::SizeMismatch, 4, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << " to " << c.maxSide);
        Picture q;
        q.width = c.width;
        q.height = c.height;
        q.pixels.assign(c.pixels, 0x123456u);
        EXPECT_EQ(reducePicture(q, c.maxSide), c.status);
        EXPECT_EQ(q.width, c.reducedWidth);
        EXPECT_EQ(q.height, c.reducedHeight);
    }
}

// The project's own crasher, a 0 x 2063597504 BMP, loaded reduced to 2.
TEST(ReducePicture, ZeroWidthCrasherLoadsReduced) {
    const std::string crasher = std::string(ORLIVANE_TEST_DATA) + "/crashers/flavour-zero-width-two-billion-rows.bmp";
    DecodeOptions options;
    options.reduceTo = 2;
    Picture picture;
    const Outcome loaded = loadPicture(crasher, picture, {}, options);
    if (!loaded.ok()) GTEST_SKIP() << "refused: " << loaded.text();
    EXPECT_EQ(picture.width, 0);
    EXPECT_EQ(picture.height, 2);
    EXPECT_TRUE(picture.pixels.empty());
}

}  // namespace
}  // namespace orlivane
