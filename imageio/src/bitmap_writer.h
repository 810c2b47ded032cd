#ifndef ORLIVANE_BITMAP_WRITER_H
#define ORLIVANE_BITMAP_WRITER_H

#include <cstdint>
#include <functional>
#include <string>

namespace orlivane {

// Gives the width x 3 pixel bytes of file row r (r = 0 is the first row after the header).
using RowSource = std::function<const std::uint8_t*(std::int32_t r)>;

// Writes a 24-bit BMP whose rows come from `rows`. Returns nullptr on success, or the status
// text of the failure; a partly written regular file has been removed by then.
const char* writeBitmapRows(const std::string& path, std::int32_t width, std::int32_t height,
                            const RowSource& rows);

}  // namespace orlivane

#endif
