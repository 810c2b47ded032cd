#ifndef ORLIVANE_TEST_HOSTILE_FILES_H
#define ORLIVANE_TEST_HOSTILE_FILES_H

// Files built byte by byte to exhaust a reader: TIFFs of huge strips and tiles, a GIF of
// 10 000 frames, HEIF grids of huge tiles. The tests check how each is refused; bench/ writes
// them out to time it.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bmp_fixture.h"
#include "orlivane/picture.h"

namespace orlivane::test {

// A value that stands for where a hand-made TIFF's data starts.
constexpr std::uint32_t kDataAt = 0xDA7A;

// A little-endian TIFF of one directory with these (tag, type, value) entries, in tag order,
// and `tail` bytes of data after it.
Bytes handMadeTiff(const std::vector<std::array<std::uint32_t, 3>>& entries, std::size_t tail);

// A HEIF whose primary picture is a 64 x 64 grid of two tiles that declare `tileSide` a side.
Bytes heifGrid(std::uint32_t tileSide);

// A GIF of a 37 x 23 screen and `frames` frames of one pixel each.
Bytes gifOfFrames(int frames);

struct HostileFile {
    std::string name;  // a file name for it, with its format's ending
    Bytes file;
    PictureFormat format;
};

// The hostile TIFFs, the GIF of 10 000 frames and the HEIF grids of huge tiles.
std::vector<HostileFile> hostileFiles();

}  // namespace orlivane::test

#endif
