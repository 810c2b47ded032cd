/*
 * Assembles small PNG, JPEG and BMP files in memory, byte by byte, so that a test controls fields
 * an encoder would choose for itself. A PNG takes two steps: pngRows packs samples into filtered
 * rows, and pngFile wraps such rows in a stored zlib stream and in chunks with their checksums.
 * Two of the JPEG builders write every segment themselves, while the others edit a copy of a given
 * file at known offsets. No state is shared between calls, and the files built or edited come back
 * as new buffers.
 */
#include "encoded_fixtures.h"

#include <algorithm>
#include <cstring>

namespace orlivane::test {

namespace {

// Appends with the most significant byte first, the order of PNG's integers and of the zlib
// checksum.
void putBe(Bytes& b, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Overwrites n bytes in place, low byte first, so b must already reach at + n. For example,
// putLe(b, 10, 62, 4) leaves 62, 0, 0, 0 at offsets 10 to 13.
void putLe(Bytes& b, std::size_t at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is mixed in only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return crc ^ 0xFFFFFFFFu;
}

void chunk(Bytes& png, const char* type, const Bytes& data) {
    putBe(png, static_cast<std::uint32_t>(data.size()));
    // Taken after the length is written: the checksum covers the type and the data but not the
    // length.
    const std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    putBe(png, crc32(png.data() + start, png.size() - start));
}

// A zlib stream of stored blocks: no compression, so the test needs no zlib.
Bytes storedZlib(const Bytes& data) {
    Bytes z = {0x78, 0x01};
    std::size_t at = 0;
    // The body runs before the test, so that empty data still gives one final block of length 0.
    do {
        // A stored block has a 16-bit length, so 70000 bytes become blocks of 65535 and 4465.
        const std::size_t n = std::min<std::size_t>(data.size() - at, 65535);
        z.push_back(at + n == data.size() ? 1 : 0);
        z.push_back(static_cast<std::uint8_t>(n));
        z.push_back(static_cast<std::uint8_t>(n >> 8));
        // The length is repeated as its complement, which a decoder checks against the first copy.
        z.push_back(static_cast<std::uint8_t>(~n));
        z.push_back(static_cast<std::uint8_t>(~n >> 8));
        z.insert(z.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                 data.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    } while (at < data.size());
    // Adler-32 of the uncompressed data. Both sums stay below 65521, so they fit the two halves of
    // one 32-bit value.
    std::uint32_t a = 1, b = 0;
    for (const std::uint8_t v : data) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    putBe(z, (b << 16) | a);
    return z;
}

}  // namespace

Bytes pngFile(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth, std::uint8_t colourType,
              const Bytes& rows, const Bytes& palette, bool interlaced) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    putBe(ihdr, width);
    putBe(ihdr, height);
    ihdr.insert(ihdr.end(), {bitDepth, colourType, 0, 0, static_cast<std::uint8_t>(interlaced ? 1 : 0)});
    chunk(png, "IHDR", ihdr);
    if (!palette.empty()) chunk(png, "PLTE", palette);
    chunk(png, "IDAT", storedZlib(rows));
    chunk(png, "IEND", {});
    return png;
}

// Expects width * height samples in row order, each below 2^bitDepth. The depth has to divide 8,
// since a byte is emitted only when the bit count is exactly 8.
Bytes pngRows(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth,
              const std::vector<std::uint8_t>& samples, bool interlaced) {
    static const std::uint32_t passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                               {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    static const std::uint32_t whole[1][4] = {{0, 0, 1, 1}};
    Bytes rows;
    // The two arrays differ in length, so both decay to a pointer to rows of four, and the loop
    // has to supply the number of passes itself.
    const auto& layout = interlaced ? passes : whole;
    for (int p = 0; p < (interlaced ? 7 : 1); ++p) {
        const auto& [x0, y0, dx, dy] = layout[p];
        // A pass without columns must leave no filter bytes either. At width 1 this drops the
        // passes that start at x = 4, 2 and 1; a pass without rows ends in the loop below.
        if (x0 >= width) continue;
        for (std::uint32_t y = y0; y < height; y += dy) {
            rows.push_back(0);
            unsigned acc = 0, bits = 0;
            for (std::uint32_t x = x0; x < width; x += dx) {
                // The leftmost sample ends in the highest bits: at depth 2, samples 1, 2, 3, 0
                // give 0x6C.
                acc = (acc << bitDepth) | samples[y * width + x];
                bits += bitDepth;
                if (bits == 8) {
                    rows.push_back(static_cast<std::uint8_t>(acc));
                    acc = bits = 0;
                }
            }
            // Each row starts on a new byte, so a partial one is moved to the high end: 1, 0, 1 at
            // depth 1 gives 5, stored as 0xA0.
            if (bits != 0) rows.push_back(static_cast<std::uint8_t>(acc << (8 - bits)));
        }
    }
    return rows;
}

Bytes progressiveJpegOfScans(int scans) {
    auto segment = [](Bytes& b, std::uint8_t marker, const Bytes& body) {
        // A segment's length counts its own two bytes but not the marker.
        const std::size_t n = body.size() + 2;
        b.insert(b.end(), {0xFF, marker, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
        b.insert(b.end(), body.begin(), body.end());
    };
    Bytes jpeg = {0xFF, 0xD8};
    Bytes dqt(65, 1);
    dqt[0] = 0;
    segment(jpeg, 0xDB, dqt);
    segment(jpeg, 0xC2, {8, 0, 8, 0, 8, 1, 1, 0x11, 0});  // 8 x 8, one component
    Bytes dht(18, 0);                                     // DC table 0: one code of one bit, for a difference of 0
    dht[1] = 1;
    segment(jpeg, 0xC4, dht);
    // Each a first DC scan at the bit position the last one left: consistent, never refused
    // for its progression. Its data: the one-bit code, then padding.
    for (int i = 0; i < scans; ++i) {
        segment(jpeg, 0xDA, {1, 1, 0x00, 0, 0, 0});
        jpeg.push_back(0x7F);
    }
    jpeg.insert(jpeg.end(), {0xFF, 0xD9});
    return jpeg;
}

// Compares byte pairs from just after the SOI without following segment lengths, so a pair inside
// a segment's body matches too. Returns jpeg.size() when there is no match.
std::size_t jpegMarker(const Bytes& jpeg, std::uint8_t code, bool last) {
    std::size_t found = jpeg.size();
    for (std::size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == code) {
            found = i;
            if (!last) break;
        }
    return found;
}

Bytes jpegWithoutScan(const Bytes& baseline) {
    Bytes jpeg = baseline;
    jpeg.resize(jpegMarker(jpeg, 0xDA));
    const std::size_t sof = jpegMarker(jpeg, 0xC0);
    // Height and width follow the marker (2 bytes), the length (2) and the precision (1). 20000 is
    // 0x4E20, stored as 0x4E, 0x20. The input needs its 0xC0 header before the first scan.
    for (const std::size_t at : {sof + 5, sof + 7}) {
        jpeg[at] = 20000 >> 8;
        jpeg[at + 1] = 20000 & 0xFF;
    }
    return jpeg;
}

Bytes rle8Bmp(std::int32_t width, std::int32_t height, const Bytes& codes) {
    Bytes b(14 + 40 + 8 + codes.size(), 0);
    b[0] = 'B';
    b[1] = 'M';
    putLe(b, 10, 62, 4);
    putLe(b, 14, 40, 4);
    putLe(b, 18, static_cast<std::uint32_t>(width), 4);
    putLe(b, 22, static_cast<std::uint32_t>(height), 4);
    putLe(b, 26, 1, 2);
    putLe(b, 28, 8, 2);
    putLe(b, 30, 1, 4);  // RLE8
    putLe(b, 46, 2, 4);  // two colours
    // Stored low byte first as blue 0, green 0x80, red 0xFF. Entry 0, at offset 54, keeps the
    // zeros the buffer started with.
    putLe(b, 58, 0x00FF8000, 4);
    std::memcpy(b.data() + 62, codes.data(), codes.size());
    putLe(b, 2, static_cast<std::uint32_t>(b.size()), 4);
    return b;
}

// The segment length 34 is 2 for itself, 6 for the identifier, 8 for the TIFF header and 18 for
// the directory (2 + 12 + 4).
Bytes withExifOrientation(const Bytes& jpeg, int orientation) {
    // APP1: "Exif\0\0", a little-endian TIFF header, one IFD of one entry (0x0112, SHORT).
    const Bytes exif = {0xFF,
                        0xE1,
                        0,
                        34,
                        'E',
                        'x',
                        'i',
                        'f',
                        0,
                        0,
                        'I',
                        'I',
                        42,
                        0,
                        8,
                        0,
                        0,
                        0,
                        1,
                        0,
                        0x12,
                        0x01,
                        3,
                        0,
                        1,
                        0,
                        0,
                        0,
                        static_cast<std::uint8_t>(orientation),
                        0,
                        0,
                        0,
                        0,
                        0,
                        0,
                        0};
    Bytes turned = jpeg;
    turned.insert(turned.begin() + 2, exif.begin(), exif.end());
    return turned;
}

Bytes arithmeticJpegOfRepeatedScans(std::uint16_t width, std::uint16_t height, int acScans, int band) {
    auto segment = [](Bytes& b, std::uint8_t marker, const Bytes& body) {
        const std::size_t n = body.size() + 2;
        b.insert(b.end(), {0xFF, marker, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
        b.insert(b.end(), body.begin(), body.end());
    };
    Bytes jpeg = {0xFF, 0xD8};
    Bytes dqt(65, 1);
    dqt[0] = 0;
    segment(jpeg, 0xDB, dqt);
    segment(jpeg, 0xCA,
            {8, static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height),
             static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width), 1, 1, 0x11, 0});
    segment(jpeg, 0xDA, {1, 1, 0x00, 0, 0, 0});
    for (int i = 0; i < acScans; ++i) {
        // % and * group from the left, so the band's index wraps before it is scaled. With band 21
        // the scans start at 1, 22, 43 and then 1 again, and the third ends at 63.
        const int first = 1 + i % (63 / band) * band;
        segment(jpeg, 0xDA,
                {1, 1, 0x00, static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(first + band - 1), 0});
    }
    jpeg.insert(jpeg.end(), {0xFF, 0xD9});
    return jpeg;
}

}  // namespace orlivane::test
