// The whole run on small pictures: load, compute, gray conversion, save into a scratch folder,
// then the map read back. A failed save leaves no file.
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "orlivane/image_file_handler.h"
#include "command_line.h"

namespace {
std::int32_t field32(const std::uint8_t* data, std::size_t offset) {
    std::uint32_t v = 0;
    std::memcpy(&v, data + offset, 4);
    return static_cast<std::int32_t>(v);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orlivane;
    // Small pictures only: the whole run's cost grows with the declared size.
    if (size >= 26) {
        const std::int64_t w = field32(data, 18), h = field32(data, 22);
        if (w > 64 || h > 64 || h < -64) return 0;
    }
    const std::string input = fuzz::writeInput(data, size, "run.bmp");
    const std::string output = fuzz::scratchDir() + "run_saliency.bmp";
    std::remove(output.c_str());
    std::FILE* sink = std::fopen("/dev/null", "w");
    const int status = runPipeline(input, fuzz::scratchDir(), sink);
    std::fclose(sink);

    ImageFileHandler check;
    ByteBuffer bytes;
    std::int32_t w = 0, h = 0;
    PixelBuffer loaded;
    std::int32_t lw = 0, lh = 0;
    const bool loads = ImageFileHandler().loadPixels(input, loaded, lw, lh) == 1;
    if (status == 1) {
        if (!loads) std::abort();
        if (check.readBitmap(output, bytes, w, h) != 1 || w != lw || h != lh) std::abort();
        // A gray map: blue, green and red equal.
        for (std::size_t i = 0; i + 2 < bytes.size(); i += 3)
            if (bytes[i] != bytes[i + 1] || bytes[i] != bytes[i + 2]) std::abort();
    } else {
        if (status != 0) std::abort();
        std::FILE* f = std::fopen(output.c_str(), "rb");
        if (f != nullptr) std::abort();  // a failed run leaves no map
    }
    return 0;
}
