/*
 * Builds 24-bit BMP files in memory, byte by byte, and reads, writes and inspects files for the
 * tests. Pixels are 0xRRGGBB numbers listed from the top row down, whichever way the file stores
 * its rows.
 */
#include "bmp_fixture.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace orlivane::test {

namespace {
// Writes the lowest byte first, as BMP wants: 0x0102 in 2 bytes becomes 02 01. Bytes above the
// given size are dropped.
void put(Bytes& out, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
}  // namespace

// The order and sizes here are the file layout: 14 bytes of file header, then 40 of info header.
// Values go out as they stand, unchecked; a height of -2 becomes FE FF FF FF.
Bytes BmpHeader::bytes() const {
    Bytes out;
    out.push_back(type0);
    out.push_back(type1);
    put(out, fileSize, 4);
    put(out, reserved1, 2);
    put(out, reserved2, 2);
    put(out, offBits, 4);
    put(out, infoSize, 4);
    put(out, static_cast<std::uint32_t>(width), 4);
    put(out, static_cast<std::uint32_t>(height), 4);
    put(out, planes, 2);
    put(out, bitCount, 2);
    put(out, compression, 4);
    put(out, sizeImage, 4);
    put(out, static_cast<std::uint32_t>(xPelsPerMeter), 4);
    put(out, static_cast<std::uint32_t>(yPelsPerMeter), 4);
    put(out, clrUsed, 4);
    put(out, clrImportant, 4);
    return out;
}

Bytes makeBmp24(std::int32_t width, std::int32_t height, const std::vector<std::uint32_t>& pixels, bool topDown,
                std::uint8_t padByte) {
    BmpHeader h;
    h.width = width;
    h.height = topDown ? -height : height;
    // Rows are padded to a multiple of 4 bytes: width 3 needs 9 and takes 12, width 4 takes
    // exactly 12.
    const std::size_t rowSize = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
    h.fileSize = static_cast<std::uint32_t>(54 + rowSize * static_cast<std::size_t>(height));
    Bytes out = h.bytes();
    for (std::int32_t r = 0; r < height; ++r) {
        // A positive height means the bottom row comes first in the file, a negative one the top
        // row.
        const std::int32_t y = topDown ? r : height - 1 - r;
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint32_t p =
                pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
            // Blue, green, red: 0x112233 is stored as 33 22 11.
            out.push_back(static_cast<std::uint8_t>(p));
            out.push_back(static_cast<std::uint8_t>(p >> 8));
            out.push_back(static_cast<std::uint8_t>(p >> 16));
        }
        for (std::size_t i = static_cast<std::size_t>(width) * 3; i < rowSize; ++i) out.push_back(padByte);
    }
    return out;
}

Bytes pixelData(const Bytes& file) {
    std::uint32_t offset = 0;
    // The offset sits in bytes 10 to 13, lowest first, so it is gathered from the last one back. A
    // file too short to hold it makes at() throw.
    for (int i = 3; i >= 0; --i) offset = (offset << 8) | file.at(10 + static_cast<std::size_t>(i));
    return Bytes(file.begin() + offset, file.end());
}

void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool fileExists(const std::string& path) {
    struct stat info {};
    // lstat does not follow links, so a link whose target is gone still counts as existing.
    return lstat(path.c_str(), &info) == 0;
}

std::vector<std::uint32_t> randomPixels(std::size_t n, std::uint32_t seed, std::uint32_t colours) {
    std::mt19937 rng(seed);
    std::vector<std::uint32_t> palette;
    // The palette is drawn before the pixels and may repeat a colour, so colours is an upper
    // limit. The same arguments give the same pixels on each run.
    for (std::uint32_t i = 0; i < colours; ++i) palette.push_back(rng() & 0xFFFFFF);
    std::vector<std::uint32_t> pixels(n);
    for (auto& p : pixels) p = colours == 0 ? (rng() & 0xFFFFFF) : palette[rng() % colours];
    return pixels;
}

}  // namespace orlivane::test
