// The input bytes as a BMP file held in memory, through decodeBmp: result and picture agree.
#include <cstdlib>

#include "orlivane/size_rule.h"
#include "fuzz_support.h"
#include "orlivane/bmp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orlivane;
    // A large picture that the reader accepts only costs time here: its pixels are sized
    // and cleared before any is read, whatever the input holds. Sizes it refuses stay in.
    std::int64_t w = 0, h = 0;
    if (fuzz::declaredSize(data, size, w, h) && w >= 0 && w * h > (1 << 18) && w * h <= kLargestCount / 3) return 0;
    Picture picture;
    const Status status = decodeBmp(data, size, picture);
    if (status != Status::Ok && !fuzz::isReadFailure(status)) std::abort();
    if (picture.width < 0 || picture.height < 0) std::abort();
    if (picture.pixels.size() != static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height))
        std::abort();
    // Before the header is accepted nothing is kept; only a missing pad byte keeps a size.
    if (status != Status::Ok && status != Status::ReadErrorPad && !picture.pixels.empty()) std::abort();
    for (std::uint32_t p : picture.pixels)
        if (p >> 24 != 0) std::abort();
    return 0;
}
