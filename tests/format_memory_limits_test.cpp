// Hostile and huge-declared files of the optional formats refused, or read, within little
// address space.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "format_fixtures.h"
#include "hostile_files.h"
#include "orlivane/pictures.h"

namespace orlivane {
namespace {

using test::Bytes;
using test::expectRefusedInLittleMemory;
using test::handMadeTiff;
using test::kDataAt;
#if !defined(__SANITIZE_ADDRESS__)
using test::decodeWithAddressSpace;
#endif

// Huge strips and tiles refused, 10 000 frames read as the first, huge tiles of a grid
// refused before one is decoded: each with the library's words, in 100 MB.
TEST(MoreFormats, HostileFilesAreHandledInLittleMemory) {
    for (const test::HostileFile& h : test::hostileFiles()) {
        SCOPED_TRACE(h.name);
        Picture picture;
        const Outcome outcome = decodePicture(h.file.data(), h.file.size(), picture);
        if (outcome.status == Status::NoCodec) continue;  // a build without its library
        const Status expected = h.format == PictureFormat::Tiff   ? Status::CorruptTiff
                                : h.format == PictureFormat::Heif ? Status::CorruptHeif
                                                                  : Status::Ok;
        EXPECT_EQ(outcome.status, expected);
        if (expected == Status::Ok) {
            EXPECT_EQ(std::make_pair(picture.width, picture.height), std::make_pair(37, 23));
        } else {
            EXPECT_FALSE(outcome.detail.empty());
            EXPECT_TRUE(picture.pixels.empty());
        }
        expectRefusedInLittleMemory(h.file, expected);
    }
}

#if !defined(__SANITIZE_ADDRESS__)
// 12000 x 12000 declared (576 MB of pixels, within the default limits) over a few bytes: the
// data is found missing before the picture is allocated, so 64 MB are room enough.
TEST(MoreFormats, LargePicturesOverNoDataTakeLittleMemory) {
    if (!hasPictureCodecs()) GTEST_SKIP();
    constexpr std::uint32_t kShort = 3, kLong = 4;
    std::vector<std::pair<Bytes, Status>> files;
    Picture probe;
    const Bytes none = handMadeTiff({}, 0);
    if (decodePicture(none.data(), none.size(), probe).status != Status::NoCodec) {
        for (std::uint32_t compression : {1u, 8u})
            files.push_back({handMadeTiff({{256, kLong, 12000},
                                           {257, kLong, 12000},
                                           {258, kShort, 8},
                                           {259, kShort, compression},
                                           {262, kShort, 2},
                                           {273, kLong, kDataAt},
                                           {277, kShort, 3},
                                           {278, kLong, 12000},
                                           {279, kLong, 432000000}},
                                          64),
                             Status::CorruptTiff});
    }
#ifdef ORLIVANE_HAVE_GIF
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 0xE0, 0x2E, 0xE0, 0x2E, 0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF};
    gif.insert(gif.end(), {',', 0, 0, 0, 0, 0xE0, 0x2E, 0xE0, 0x2E, 0, 8, 2, 0x4C});  // a frame cut short
    files.push_back({gif, Status::CorruptGif});
#endif
    for (const auto& [file, status] : files)
        EXPECT_EXIT(decodeWithAddressSpace(64u << 20, file, status), ::testing::ExitedWithCode(0), "") << file.size();
}
#endif

}  // namespace
}  // namespace orlivane
