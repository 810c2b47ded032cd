/*
 * Writes a caller's pixel buffer as a bitmap file named after the input path, packing one row at a
 * time into a small reused buffer, and leaves the outcome in statusText instead of returning it.
 */
#include <new>
#include <vector>

#include "bitmap_writer.h"
#include "orlivane/image_file_handler.h"
#include "orlivane/path_components.h"
#include "pixel_rows.h"
#include "status_texts.h"

namespace orlivane {

void ImageFileHandler::saveMap(const PixelBuffer& pixels, const std::int32_t& width,
                               const std::int32_t& height, const std::string& inputPath,
                               const std::string& savePath, const std::string& suffix) {
    // savePath is joined as it stands, with no separator added: "in/a.png" with "out/" and an
    // empty suffix gives "out/a.bmp".
    const std::string name =
        savePath + splitPath(inputPath).baseName + (suffix.empty() ? std::string(".bmp") : suffix);
    statusText = status::kOk;
    const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
    const std::size_t h = height > 0 ? static_cast<std::size_t>(height) : 0;
    if (pixels.size() < w * h) {  // a caller's mistake must not read past the pixels
        statusText = status::kUnsupportedSize;
        return;
    }
    try {
        // One file row at a time: file row r holds pixel row height - 1 - r.
        std::vector<std::uint8_t> row(w * 3 + kRowSlack);
        // Each call packs over the same buffer, so a row is good only until the next one is asked
        // for.
        const char* failure = writeBitmapRows(name, width, height, [&](std::int32_t r) {
            packRow(pixels.data() + (h - 1 - static_cast<std::size_t>(r)) * w, w, row.data());
            return row.data();
        });
        if (failure != nullptr) statusText = failure;
    } catch (const std::bad_alloc&) {
        statusText = status::kOutOfMemory;
    }
}

}  // namespace orlivane
