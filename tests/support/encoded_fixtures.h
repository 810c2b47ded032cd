#ifndef ORLIVANE_TEST_ENCODED_FIXTURES_H
#define ORLIVANE_TEST_ENCODED_FIXTURES_H

// PNG and JPEG files built byte by byte, for the cases no encoder writes.

#include <cstddef>
#include <cstdint>

#include "bmp_fixture.h"

namespace orlivane::test {

// A PNG of these IHDR fields: the rows (each with its filter byte) in one IDAT of stored
// deflate blocks, the palette (RGB triples) in PLTE when not empty.
Bytes pngFile(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth, std::uint8_t colourType,
              const Bytes& rows, const Bytes& palette = {}, bool interlaced = false);

// Rows of packed samples of `bitDepth` bits (one byte a sample for 8), filter byte 0 each;
// with `interlaced`, the seven Adam7 passes one after the other.
Bytes pngRows(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth,
              const std::vector<std::uint8_t>& samples, bool interlaced = false);

// A progressive 8 x 8 gray JPEG of `scans` DC scans, each consistent with the ones before.
Bytes progressiveJpegOfScans(int scans);

// The offset of the first marker 0xFF `code` of a JPEG, or of the last one with `last`.
std::size_t jpegMarker(const Bytes& jpeg, std::uint8_t code, bool last = false);

// A baseline JPEG cut before its scan, its header declaring 20000 x 20000.
Bytes jpegWithoutScan(const Bytes& baseline);

// An RLE8 BMP of this size whose codes are `codes` (palette entry 0 black, 1 orange).
Bytes rle8Bmp(std::int32_t width, std::int32_t height, const Bytes& codes);

// The JPEG with an EXIF segment right after its SOI that gives this Orientation (1 to 8).
Bytes withExifOrientation(const Bytes& jpeg, int orientation);

// A progressive arithmetic-coded gray JPEG of this size: a DC scan, then `acScans` scans of
// `band` coefficients each (1, 3, 7, 9, 21 or 63), bands 1 to 63 in turn and again, all at
// Ah = Al = 0, none with any data (the decoder takes zeros after a marker, without a
// warning): a few bytes a scan whatever the size.
Bytes arithmeticJpegOfRepeatedScans(std::uint16_t width, std::uint16_t height, int acScans, int band = 63);

}  // namespace orlivane::test

#endif
