#ifndef ORLIVANE_BITMAP_WRITER_H
#define ORLIVANE_BITMAP_WRITER_H

#include <cstdint>
#include <functional>
#include <string>

#include "orlivane/status.h"

namespace orlivane {

// Gives the width x 3 pixel bytes of file row r (r = 0 is the first row after the header).
using RowSource = std::function<const std::uint8_t*(std::int32_t r)>;

// Writes a 24-bit BMP whose rows come from `rows`. On failure a partly written regular file
// has been removed.
Status writeBitmapRows(const std::string& path, std::int32_t width, std::int32_t height, const RowSource& rows);

}  // namespace orlivane

#endif
