// What a build without some of the format libraries tells its users: the format it lacks and
// the ones it has, never another build's list.
#include <gtest/gtest.h>

#include <algorithm>

#include "bmp_fixture.h"
#include "codecs.h"
#include "orlivane/pictures.h"
#include "temp_dir.h"

namespace orlivane {
namespace {

using test::Bytes;

TEST(MissingCodecs, TheWordsNameWhatIsMissingAndWhatIsThere) {
    using F = PictureFormat;
    const struct {
        PictureFormat format;
        bool writing;
        std::vector<PictureFormat> present;
        const char* detail;
    } cases[] = {
        {F::Png, false, {F::Bmp}, "it does not read PNG pictures, only BMP"},
        {F::Jpeg, true, {F::Bmp}, "it does not write JPEG files, only BMP"},
        {F::Heif, false, {F::Bmp, F::Png, F::Jpeg}, "it does not read HEIF pictures, only BMP, PNG and JPEG"},
        {F::Gif,
         false,
         {F::Bmp, F::Png, F::Jpeg, F::Webp, F::Tiff, F::Heif},
         "it does not read GIF pictures, only BMP, PNG, JPEG, WebP, TIFF and HEIF"},
        {F::Webp, true, {F::Bmp, F::Png, F::Jpeg}, "it does not write WebP files, only BMP, PNG and JPEG"},
        {F::Tiff, false, {F::Bmp, F::Webp}, "it does not read TIFF pictures, only BMP and WebP"},
    };
    for (const auto& c : cases) EXPECT_EQ(decoders::noCodecDetail(c.format, c.writing, c.present), c.detail);
}

// The first bytes of a file of each format, too short for any reader to take.
const std::pair<PictureFormat, Bytes> kHeads[] = {
    {PictureFormat::Png, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13}},
    {PictureFormat::Jpeg, {0xFF, 0xD8, 0xFF, 0xE0, 0, 16}},
    {PictureFormat::Webp, {'R', 'I', 'F', 'F', 20, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'}},
    {PictureFormat::Tiff, {'I', 'I', 42, 0, 8, 0, 0, 0}},
    {PictureFormat::Gif, {'G', 'I', 'F', '8', '9', 'a', 3, 0, 2, 0}},
    {PictureFormat::Heif, {0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1'}},
};

// In this build, from memory and from a file: a format it reads is never NoCodec, and one it
// lacks is, with the words that name it and the formats this build does read.
TEST(MissingCodecs, ThisBuildSaysWhatItReads) {
    const std::vector<PictureFormat> read = decoders::formatsRead();
    EXPECT_EQ(read.front(), PictureFormat::Bmp);
    EXPECT_EQ(std::count(read.begin(), read.end(), PictureFormat::Png), hasPictureCodecs() ? 1 : 0);
    const std::vector<PictureFormat> written = decoders::formatsWritten();
    EXPECT_EQ(std::count(written.begin(), written.end(), PictureFormat::Webp), hasWebpWriter() ? 1 : 0);
    test::TempDir dir;
    for (const auto& [format, head] : kHeads) {
        SCOPED_TRACE(static_cast<int>(format));
        ASSERT_EQ(detectFormat(head.data(), head.size()), format);
        const bool lacking = std::find(read.begin(), read.end(), format) == read.end();
        Picture picture;
        const Outcome fromMemory = decodePicture(head.data(), head.size(), picture);
        test::writeFile(dir / "head", head);
        const Outcome fromFile = loadPicture(dir / "head", picture);
        for (const Outcome& outcome : {fromMemory, fromFile}) {
            EXPECT_EQ(outcome.status == Status::NoCodec, lacking) << outcome.reason();
            if (lacking) {
                EXPECT_EQ(outcome.reason(),
                          std::string("Not supported by this build: ") + decoders::noCodecDetail(format, false, read));
            }
        }
    }
    std::vector<std::uint8_t> file;
    const std::vector<std::uint32_t> pixels(6, 0x336699u);
    const PictureView view{pixels.data(), 3, 2, 3};
    const Outcome webp = encodeWebp(view, true, 90, file);
    EXPECT_EQ(webp.status == Status::NoCodec, !hasWebpWriter());
    if (!hasWebpWriter()) {
        EXPECT_EQ(webp.detail, decoders::noCodecDetail(PictureFormat::Webp, true, written));
    }
}

}  // namespace
}  // namespace orlivane
