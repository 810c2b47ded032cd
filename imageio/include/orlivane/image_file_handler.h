#ifndef ORLIVANE_IMAGE_FILE_HANDLER_H
#define ORLIVANE_IMAGE_FILE_HANDLER_H

#include <cstdint>
#include <string>
#include <vector>

#include "orlivane/bmp.h"
#include "orlivane/picture.h"

namespace orlivane {

// width x height x 3 bytes in BMP file order: bottom row first, each row left to right,
// blue, green, red per pixel, no padding between rows.
using ByteBuffer = std::vector<std::uint8_t>;

// Reads uncompressed 24-bit BMP files and writes them: the documented interface over the
// functions of orlivane/bmp.h. Every operation that can fail first sets statusText to "OK"
// and on failure replaces it with statusText(status, path) of orlivane/status.h;
// nothing is thrown, retried or logged, and no file stays open between operations.
class ImageFileHandler {
public:
    ImageFileHandler();

    // Reads a BMP file (14-byte file header, fields in the 40-byte information header layout,
    // no compression) into `bytes`. 24 bits per pixel give the picture; any other bit count
    // gives a black picture of the declared size. A negative height means the rows are stored
    // top row first; the buffer is bottom row first either way. Returns 1 on success, 0 on
    // failure. width and height are 0 unless the header was accepted; `bytes` is untouched
    // when the read fails before that. A file cut short inside its pixel rows leaves the
    // missing pixels 0 (and fails with "Read Error" at a missing pad byte).
    // Refused with "Unsupported picture size": a negative width, a height of -2^31, and any
    // size whose bytes, row size, file size or end of pixel data exceed 2^31 - 1. Refused
    // with "Out of memory": a byte buffer that would not fit in physical memory, or with
    // `limits`, one that would not fit beside the caller's working memory.
    std::int32_t readBitmap(const std::string& path, ByteBuffer& bytes, std::int32_t& width, std::int32_t& height);
    std::int32_t readBitmap(const std::string& path, ByteBuffer& bytes, std::int32_t& width, std::int32_t& height,
                            const DecodeLimits& limits);

    // readBitmap, then the pixels as packed 0x00RRGGBB, top row first. Afterwards `pixels`
    // holds exactly width x height pixels whatever the result (empty after an early failure).
    std::int32_t loadPixels(const std::string& path, PixelBuffer& pixels, std::int32_t& width, std::int32_t& height);
    std::int32_t loadPixels(const std::string& path, PixelBuffer& pixels, std::int32_t& width, std::int32_t& height,
                            const DecodeLimits& limits);

    // Writes `bytes` (at least width x height x 3, in the byte-buffer form) as an uncompressed
    // 24-bit BMP with a 54-byte header and rows padded to 4 bytes, replacing any file at path.
    // Every write and the close are checked: on failure statusText is "fwrite error\nGiving up"
    // and a partly written regular file is removed (a device or FIFO is left alone). A width
    // of 0 with rows to write is such a failure.
    void writeBitmap(const std::string& path, const std::uint8_t* bytes, const std::int32_t& width,
                     const std::int32_t& height);

    // Writes `pixels` (width x height, top row first) as a 24-bit BMP named savePath +
    // base name of inputPath + suffix (".bmp" when the suffix is empty), so that each pixel
    // lands where the input file held it. Bits 24-31 of each pixel are ignored. The outcome
    // is in statusText, as writeBitmap leaves it; fewer than width x height pixels give
    // "Unsupported picture size" and no file.
    void saveMap(const PixelBuffer& pixels, const std::int32_t& width, const std::int32_t& height,
                 const std::string& inputPath, const std::string& savePath, const std::string& suffix);

    // "OK", or the message of the latest operation's failure.
    std::string statusText;
    // Bytes that the latest readBitmap took from its file; after success the offset of the
    // pixel data plus height x row size for 24 bits, the offset alone otherwise.
    std::int32_t bytesRead = 0;
};

}  // namespace orlivane

#endif
