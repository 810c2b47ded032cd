// The input bytes as a BMP file, through readBitmap and loadPixels.
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "orlivane/image_file_handler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orlivane;
    // A large picture that the reader accepts only costs time here: its buffers are sized
    // before any pixel is read. Sizes it refuses stay in.
    if (size >= 26) {
        std::int32_t w, h;
        std::memcpy(&w, data + 18, 4);
        std::memcpy(&h, data + 22, 4);
        const std::int64_t pixels = std::int64_t{w} * (h < 0 ? -std::int64_t{h} : std::int64_t{h});
        if (w >= 0 && pixels > (1 << 22) && pixels <= 0x7FFFFFFF / 3 &&
            static_cast<std::uint64_t>(pixels) * kWorkingBytesPerPixel <= physicalMemoryBytes())
            return 0;
    }
    const std::string path = fuzz::writeInput(data, size, "reader.bmp");
    ImageFileHandler handler;
    ByteBuffer bytes;
    std::int32_t w = -1, h = -1;
    const std::int32_t read = handler.readBitmap(path, bytes, w, h);
    if (read == 1) {
        if (handler.statusText != "OK" || w < 0 || h < 0) std::abort();
        if (bytes.size() != static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3) std::abort();
    } else if (read != 0 || !fuzz::isReadFailureText(handler.statusText)) {
        std::abort();
    }
    PixelBuffer pixels;
    const std::int32_t loaded = handler.loadPixels(path, pixels, w, h);
    if (loaded != read) std::abort();
    if (pixels.size() != static_cast<std::size_t>(w) * static_cast<std::size_t>(h)) std::abort();
    if (loaded == 1 && handler.statusText != "OK") std::abort();
    if (loaded == 0 && !fuzz::isReadFailureText(handler.statusText)) std::abort();
    for (std::uint32_t p : pixels)
        if (p >> 24 != 0) std::abort();
    return 0;
}
