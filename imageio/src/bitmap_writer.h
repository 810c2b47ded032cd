#ifndef ORLIVANE_BITMAP_WRITER_H
#define ORLIVANE_BITMAP_WRITER_H

#include <cstdint>
#include <functional>
#include <string>

#include "orlivane/picture.h"
#include "orlivane/status.h"
#include "replacing_file.h"

namespace orlivane {

// Gives the width x 3 pixel bytes of file row r (r = 0 is the first row after the header).
using RowSource = std::function<const std::uint8_t*(std::int32_t r)>;

// Writes a 24-bit BMP whose rows come from `rows` into an open file: UnsupportedSize for a
// size the format cannot hold, WriteError (the reason noted in the file) for a failed write.
Status writeBitmapInto(ReplacingFile& file, std::int32_t width, std::int32_t height, const RowSource& rows);

// Whether encodeBmp takes the view: Ok, SizeMismatch or UnsupportedSize.
Status checkBmp(const PictureView& picture);

// The BMP of a picture view into an open file. On more than one thread, where the file is
// a temporary one, its rows are packed and written in blocks at their offsets: the same
// bytes; a failed block fails the write.
Status writeBmpInto(ReplacingFile& file, const PictureView& picture, int threads = 1);

// writeBitmap's write: rows of width x 3 bytes, bottom row first, replacing the file whole.
Status saveByteRows(const std::string& path, const std::uint8_t* bytes, std::int32_t width, std::int32_t height);

}  // namespace orlivane

#endif
