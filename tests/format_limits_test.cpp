// TIFF and GIF files made byte by byte to be hostile: huge strips, pictures declared over no
// data. Refused quickly, with little memory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "bmp_fixture.h"
#include "format_pattern.h"
#include "more_codecs.h"
#include "orlivane/pictures.h"
#include "orlivane/saliency.h"
#include "run_program.h"

namespace orlivane {
namespace {

using test::Bytes;
using namespace test::pattern;  // the picture every format encodes

void putShort(Bytes& b, std::uint16_t v) {
    b.insert(b.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
}
void putLong(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

constexpr std::uint32_t kDataAt = 0xDA7A;  // a value that stands for where the data starts

// A little-endian TIFF of one directory with these (tag, type, value) entries, in tag order,
// and `tail` bytes of data after it.
Bytes handMadeTiff(const std::vector<std::array<std::uint32_t, 3>>& entries, std::size_t tail) {
    const std::uint32_t dataAt = static_cast<std::uint32_t>(8 + 2 + 12 * entries.size() + 4);
    Bytes b = {'I', 'I', 42, 0};
    putLong(b, 8);
    putShort(b, static_cast<std::uint16_t>(entries.size()));
    for (const auto& e : entries) {
        putShort(b, static_cast<std::uint16_t>(e[0]));
        putShort(b, static_cast<std::uint16_t>(e[1]));
        putLong(b, 1);
        if (e[1] == 3) {
            putShort(b, static_cast<std::uint16_t>(e[2]));
            putShort(b, 0);
        } else {
            putLong(b, e[2] == kDataAt ? dataAt : e[2]);
        }
    }
    putLong(b, 0);
    b.resize(b.size() + tail, 0x55);
    return b;
}

TEST(MoreFormats, HostileTiffsAreRefusedQuickly) {
    if (!decoders::isTiff(Bytes{'I', 'I', 42, 0}.data(), 4) || !hasPictureCodecs()) GTEST_SKIP();
    Picture probe;
    const Bytes none = handMadeTiff({}, 0);
    if (decodePicture(none.data(), none.size(), probe).status == Status::NoCodec) GTEST_SKIP() << "no TIFF reader";
    constexpr std::uint32_t kShort = 3, kLong = 4;
    struct Hostile {
        const char* name;
        Bytes file;
    } hostile[] = {
        // 64 x 64 in one tile declared 65536 x 65536, whose bytes the file does not hold.
        {"huge tile", handMadeTiff({{256, kLong, 64},
                                    {257, kLong, 64},
                                    {258, kShort, 8},
                                    {259, kShort, 1},
                                    {262, kShort, 1},
                                    {277, kShort, 1},
                                    {322, kLong, 65536},
                                    {323, kLong, 65536},
                                    {324, kLong, kDataAt},
                                    {325, kLong, 0xFFFFFF00u}},
                                   64)},
        // A deflated strip that declares 4 GB.
        {"huge strip", handMadeTiff({{256, kLong, 64},
                                     {257, kLong, 64},
                                     {258, kShort, 8},
                                     {259, kShort, 8},
                                     {262, kShort, 1},
                                     {273, kLong, kDataAt},
                                     {277, kShort, 1},
                                     {278, kLong, 64},
                                     {279, kLong, 0xFFFFFF00u}},
                                    64)},
        // A strip of 2^31 rows declared for a picture of 4000 x 4000, over 100 bytes.
        {"rows past the picture", handMadeTiff({{256, kLong, 4000},
                                                {257, kLong, 4000},
                                                {258, kShort, 8},
                                                {259, kShort, 1},
                                                {262, kShort, 1},
                                                {273, kLong, kDataAt},
                                                {277, kShort, 1},
                                                {278, kLong, 0x80000000u},
                                                {279, kLong, 100}},
                                               100)},
    };
    for (const Hostile& h : hostile) {
        SCOPED_TRACE(h.name);
        Picture picture;
        Outcome outcome;
        const double seconds = secondsOf([&] { outcome = decodePicture(h.file.data(), h.file.size(), picture); });
        EXPECT_EQ(outcome.status, Status::CorruptTiff);
        EXPECT_FALSE(outcome.detail.empty());
        EXPECT_TRUE(picture.pixels.empty());
        EXPECT_LT(seconds, 1.0);
    }
}

#if !defined(__SANITIZE_ADDRESS__)
// In a child with `room` more address space than it holds: exits 0 when the file is refused
// with `status`, 1 otherwise.
void decodeWithAddressSpace(std::uint64_t room, const Bytes& file, Status status) {
    test::limitAddressSpace(room);
    // The budget taken as ample, so that what is refused is refused by what the reader does.
    DecodeLimits ample;
    ample.memoryBytes = std::uint64_t{16} << 30;
    Picture picture;
    const Outcome outcome = decodePicture(file.data(), file.size(), picture, ample);
    std::fprintf(stderr, "%s\n", outcome.text().c_str());
    std::exit(outcome.status == status ? 0 : 1);
}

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
