#ifndef ORLIVANE_TEST_BMP_FIXTURE_H
#define ORLIVANE_TEST_BMP_FIXTURE_H

#include <cstdint>
#include <string>
#include <vector>

namespace orlivane::test {

using Bytes = std::vector<std::uint8_t>;

// The 54 header bytes of a BMP file, field by field, as a test wants them.
struct BmpHeader {
    std::uint8_t type0 = 'B', type1 = 'M';
    std::uint32_t fileSize = 0;
    std::uint16_t reserved1 = 0, reserved2 = 0;
    std::uint32_t offBits = 54;
    std::uint32_t infoSize = 40;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t planes = 1;
    std::uint16_t bitCount = 24;
    std::uint32_t compression = 0;
    std::uint32_t sizeImage = 0;
    std::int32_t xPelsPerMeter = 0, yPelsPerMeter = 0;
    std::uint32_t clrUsed = 0, clrImportant = 0;

    Bytes bytes() const;
};

// A complete 24-bit file of top-down packed pixels: rows bottom first (top first when
// topDown, with a negative height), each padded to 4 bytes with `padByte`.
Bytes makeBmp24(std::int32_t width, std::int32_t height, const std::vector<std::uint32_t>& pixels, bool topDown = false,
                std::uint8_t padByte = 0);

// The pixel rows of a BMP file written with the 54-byte header.
Bytes pixelData(const Bytes& file);

void append(Bytes& to, const Bytes& more);
void writeFile(const std::string& path, const Bytes& bytes);
Bytes readFile(const std::string& path);
bool fileExists(const std::string& path);

// Deterministic pseudo-random pixels; `colours` > 0 draws from that many colours only.
std::vector<std::uint32_t> randomPixels(std::size_t n, std::uint32_t seed, std::uint32_t colours = 0);

}  // namespace orlivane::test

#endif
