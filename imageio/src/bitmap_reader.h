#ifndef ORLIVANE_BITMAP_READER_H
#define ORLIVANE_BITMAP_READER_H

// The file reads behind ImageFileHandler, through the reader decodeBmp uses.

#include <cstdint>
#include <string>

#include "orlivane/bmp.h"
#include "orlivane/image_file_handler.h"

namespace orlivane {

// readBitmap's read: the byte buffer, the size once the header is accepted (0 x 0 until
// then, and after OutOfMemory), and the bytes taken from the file.
Status readBitmapBytes(const std::string& path, ByteBuffer& bytes, std::int32_t& width, std::int32_t& height,
                       const DecodeLimits& limits, std::int32_t& bytesRead);

// loadPixels' read: the packed pixels into `picture`, whose capacity is reused.
Status loadBitmapPixels(const std::string& path, Picture& picture, const DecodeLimits& limits, std::int32_t& bytesRead);

}  // namespace orlivane

#endif
