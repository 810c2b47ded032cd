#include <cstring>
#include <new>
#include <vector>

#include "bitmap_writer.h"
#include "orlivane/image_file_handler.h"
#include "orlivane/path_components.h"
#include "status_texts.h"

namespace orlivane {

void ImageFileHandler::saveMap(const PixelBuffer& pixels, const std::int32_t& width,
                               const std::int32_t& height, const std::string& inputPath,
                               const std::string& savePath, const std::string& suffix) {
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
        // One file row at a time: file row r holds pixel row height - 1 - r. The row has a
        // byte to spare, so each pixel goes out as one 4-byte store (blue, green, red, and a
        // byte the next pixel overwrites).
        std::vector<std::uint8_t> row(w * 3 + 1);
        const char* failure = writeBitmapRows(name, width, height, [&](std::int32_t r) {
            const std::uint32_t* in = pixels.data() + (h - 1 - static_cast<std::size_t>(r)) * w;
            std::uint8_t* out = row.data();
            for (std::size_t x = 0; x < w; ++x, out += 3) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
                std::memcpy(out, &in[x], 4);
#else
                out[0] = static_cast<std::uint8_t>(in[x]);
                out[1] = static_cast<std::uint8_t>(in[x] >> 8);
                out[2] = static_cast<std::uint8_t>(in[x] >> 16);
#endif
            }
            return row.data();
        });
        if (failure != nullptr) statusText = failure;
    } catch (const std::bad_alloc&) {
        statusText = status::kOutOfMemory;
    }
}

}  // namespace orlivane
