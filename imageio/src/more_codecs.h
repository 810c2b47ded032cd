#ifndef ORLIVANE_MORE_CODECS_H
#define ORLIVANE_MORE_CODECS_H

// The readers of WebP (libwebp), TIFF (libtiff), GIF (giflib) and HEIF/AVIF (libheif), each
// in a file of its own, its library optional at build time. The declared size is checked
// against the limits before a pixel is decoded; the library's own words go in `detail` when
// it refuses a file. The fuzz targets call them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <cstdio>
#include <cstring>
#include <memory>

#include "codecs.h"
#include "orlivane/bmp.h"
#include "orlivane/pictures.h"
#include "orlivane/picture.h"
#include "orlivane/status.h"

namespace orlivane::decoders {

// Told by their first bytes, in every build: a build without the library refuses them (NoCodec).
inline bool isWebp(const std::uint8_t* b, std::size_t n) {
    return n >= 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WEBP", 4) == 0;
}
// Classic and big TIFF, either byte order.
inline bool isTiff(const std::uint8_t* b, std::size_t n) {
    return n >= 4 && ((b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && b[3] == 0) ||
                      (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43)));
}
inline bool isGif(const std::uint8_t* b, std::size_t n) {
    return n >= 6 && (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0);
}
// An ISO media file whose ftyp box names a HEIF brand (HEIC, AVIF, or the plain image brands)
// as its major brand or among its compatible ones.
inline bool isHeif(const std::uint8_t* b, std::size_t n) {
    if (n < 16 || std::memcmp(b + 4, "ftyp", 4) != 0) return false;
    const std::size_t box = (std::size_t{b[0]} << 24) | (std::size_t{b[1]} << 16) | (std::size_t{b[2]} << 8) | b[3];
    static const char* const kBrands[] = {"heic", "heix", "heim", "heis", "hevc",
                                          "hevx", "mif1", "msf1", "avif", "avis"};
    const std::size_t last = box < n ? box : n;
    for (std::size_t at = 8; at + 4 <= last; at += at == 8 ? 8 : 4)  // the major brand, then past the version
        for (const char* brand : kBrands)
            if (std::memcmp(b + at, brand, 4) == 0) return true;
    return false;
}

// A file of these formats is read into memory whole and decoded there.
inline std::unique_ptr<StreamDecoder> readWhole(std::FILE*, const std::uint8_t*, std::size_t) { return nullptr; }

// encodeWebp, and the file carrying `note` (OutputFile's) in an XMP chunk when not empty.
Outcome encodeWebpNoted(const PictureView& picture, bool lossless, int quality, const std::string& note,
                        std::vector<std::uint8_t>& file);

// The table's probe and decode of each; NoCodec in a build without its library.
Status probeWebp(const std::uint8_t* bytes, std::size_t size, std::uint64_t fileSize, std::int32_t& width,
                 std::int32_t& height, std::string& detail);
Status decodeWebp(const std::uint8_t* bytes, std::size_t size, std::uint64_t fileSize, Picture& picture,
                  const DecodeLimits& limits, const DecodeOptions& options, std::string& detail);
Status probeTiff(const std::uint8_t* bytes, std::size_t size, std::uint64_t fileSize, std::int32_t& width,
                 std::int32_t& height, std::string& detail);
Status decodeTiff(const std::uint8_t* bytes, std::size_t size, std::uint64_t fileSize, Picture& picture,
                  const DecodeLimits& limits, const DecodeOptions& options, std::string& detail);
// The first frame only, on the logical screen (its background colour around the frame).
Status probeGif(const std::uint8_t* bytes, std::size_t size, std::uint64_t fileSize, std::int32_t& width,
                std::int32_t& height, std::string& detail);
Status decodeGif(const std::uint8_t* bytes, std::size_t size, std::uint64_t fileSize, Picture& picture,
                 const DecodeLimits& limits, const DecodeOptions& options, std::string& detail);
// The primary picture, as its transformations show it.
Status probeHeif(const std::uint8_t* bytes, std::size_t size, std::uint64_t fileSize, std::int32_t& width,
                 std::int32_t& height, std::string& detail);
Status decodeHeif(const std::uint8_t* bytes, std::size_t size, std::uint64_t fileSize, Picture& picture,
                  const DecodeLimits& limits, const DecodeOptions& options, std::string& detail);

}  // namespace orlivane::decoders

#endif
