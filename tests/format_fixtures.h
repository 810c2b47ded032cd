#ifndef ORLIVANE_TEST_FORMAT_FIXTURES_H
#define ORLIVANE_TEST_FORMAT_FIXTURES_H

// Files of the formats read through optional libraries, made here by those libraries' own
// encoders, for the suites of each format; each maker is there where this build has its
// library.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#ifdef ORLIVANE_HAVE_TIFF
#include <tiffio.h>
#endif
#ifdef ORLIVANE_HAVE_CODECS
#include <jpeglib.h>
#endif
#ifdef ORLIVANE_HAVE_HEIF
#include <libheif/heif.h>
#endif

#include "bmp_fixture.h"
#include "orlivane/picture.h"
#include "orlivane/status.h"

namespace orlivane::test {

// Not square, so that a swap of width and height shows.
inline constexpr std::int32_t kWidth = 37, kHeight = 23;

// A picture of 64 colours, few enough for a GIF palette, in a pattern a flip or a shift changes.
std::vector<std::uint32_t> patternPixels();
// The pixels as R, G, B bytes.
Bytes rgbBytes(const std::vector<std::uint32_t>& pixels);
std::vector<double> mapOf(const Picture& picture);
// The pixels of a file, as loadPicture reads them.
std::vector<std::uint32_t> pixelsOf(const std::string& path);
// The batch tool's status, and its standard output then its standard error.
std::pair<int, std::string> batchRun(const std::vector<std::string>& args);

// Each hostile file is refused within 100 MB of address space, in a child (not under the
// address sanitizer, whose shadow memory takes more); how quickly is measured in bench/.
inline constexpr std::uint64_t kHostileRoom = std::uint64_t{100} << 20;
#if !defined(__SANITIZE_ADDRESS__)
// In a child with `room` more address space than it holds: exits 0 when the file is refused
// with `status`, 1 otherwise.
void decodeWithAddressSpace(std::uint64_t room, const Bytes& file, Status status);
#endif
// That child, with kHostileRoom; nothing under the address sanitizer.
void expectRefusedInLittleMemory(const Bytes& file, Status status);

#ifdef ORLIVANE_HAVE_WEBP
// Lossless, of kWidth x kHeight; `alpha`: with an alpha channel of its own.
Bytes webpOf(const std::vector<std::uint32_t>& pixels, bool alpha = false);
#endif

#ifdef ORLIVANE_HAVE_TIFF
// A TIFF of kWidth x kHeight whose rows `row` fills, `samples` of `bits` each a pixel.
struct TiffKind {
    std::uint16_t samples = 3, bits = 8, format = SAMPLEFORMAT_UINT, photometric = PHOTOMETRIC_RGB;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint32_t rowsPerStrip = 5;
    bool tiled = false;
};
Bytes tiffOf(const TiffKind& k, const std::function<void(std::int32_t y, std::uint8_t* row)>& row);
// The pattern as 8-bit RGB, or as 16-bit samples whose high byte is the pattern's.
Bytes rgbTiff(const std::vector<std::uint32_t>& pixels, TiffKind k);
#endif

#ifdef ORLIVANE_HAVE_GIF
// A GIF of the pattern (its 64 colours first in a palette of 128) on a screen `margin` larger
// each way, the frame at (margin, margin) and the background colour 127 around it.
Bytes gifOf(const std::vector<std::uint32_t>& pixels, bool interlaced, int margin = 0);
#endif

#ifdef ORLIVANE_HAVE_CODECS
// A 64 x 16 CMYK JPEG of four bands of ink, 16 pixels wide (a YCCK file subsamples by 2):
// none, cyan, magenta and yellow, and black at half. `inverted`: stored as Photoshop does, 255
// for no ink. `adobe`: with the APP14 marker, which libjpeg writes for CMYK unless told not to.
Bytes cmykJpeg(J_COLOR_SPACE stored, bool adobe, bool inverted, const Bytes& icc = {});
#endif

#ifdef ORLIVANE_HAVE_HEIF
// What a test HEIF file is made with: the codec, the encoder's quality, an ICC profile to
// embed, and with `primaries` not 0 an nclx box declaring those H.273 code points and `transfer`.
struct HeifSettings {
    heif_compression_format format = heif_compression_HEVC;
    int quality = 100;
    Bytes icc;
    int primaries = 0;
    int transfer = 0;
};

// width x height pixels through libheif's encoder; empty when this system's libheif cannot
// both encode and decode the format.
Bytes heifFile(const std::vector<std::uint32_t>& pixels, std::int32_t width, std::int32_t height,
               const HeifSettings& settings);

// The pattern through libheif's encoder of this format, at its best quality; empty when this
// system's libheif has no such encoder. With `primaries` not 0, the colours an nclx box
// declares: those H.273 code points, and `transfer`.
Bytes heifOf(const std::vector<std::uint32_t>& pixels, heif_compression_format format, int primaries = 0,
             int transfer = 0);
#endif

}  // namespace orlivane::test

#endif
