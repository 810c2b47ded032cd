// The one check of a declared size before a reader allocates, and the allocation.
#include <new>
#include <sstream>

#include "decoders.h"
#include "orlivane/bmp.h"
#include "orlivane/memory_budget.h"
#include "orlivane/size_rule.h"

namespace orlivane {

Outcome checkPixelLimit(std::int64_t width, std::int64_t height, const DecodeLimits& limits) {
    // A maxPixels of 0 sets no limit. Sizes below 1 pass too, which keeps h from being a zero
    // divisor.
    if (limits.maxPixels == 0 || width <= 0 || height <= 0) return {};
    const auto w = static_cast<std::uint64_t>(width), h = static_cast<std::uint64_t>(height);
    // With maxPixels 100 and h 30 the quotient is 3: 3 x 30 passes, 4 x 30 is refused.
    if (w <= limits.maxPixels / h) return {};  // w * h <= maxPixels, without overflow
    std::ostringstream detail;
    detail << width << " x " << height << " is more than " << limits.maxPixels << " pixels";
    return {Status::TooManyPixels, detail.str()};
}

bool decoders::fitsInMemory(std::uint64_t bytes, const DecodeLimits& limits) {
    // The caller's own limit replaces the budget; when both are 0, every size fits.
    const std::uint64_t memory = limits.memoryBytes != 0 ? limits.memoryBytes : memoryBudgetBytes();
    return memory == 0 || bytes <= memory;
}

Status decoders::checkPictureSize(std::int64_t width, std::int64_t height, const DecodeLimits& limits,
                                  std::uint64_t extraPerPixel) {
    if (!withinSizeRule(width, height)) return Status::UnsupportedSize;
    if (!checkPixelLimit(width, height, limits).ok()) return Status::TooManyPixels;
    const std::uint64_t n = static_cast<std::uint64_t>(width * height);
    // Four bytes a pixel plus the caller's extra: 1000 x 500 with 3 extra needs 3,500,000 bytes.
    return fitsInMemory(n * (4 + extraPerPixel), limits) ? Status::Ok : Status::OutOfMemory;
}

Status decoders::allocatePicture(Picture& picture, std::int32_t width, std::int32_t height) {
    try {
        // Widened before multiplying, since 50000 x 50000 is already too much for 32 bits.
        picture.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0u);
    } catch (const std::bad_alloc&) {
        picture = Picture{};
        return Status::OutOfMemory;
    }
    // Set only once the pixels exist, so a failed allocation leaves no size without its buffer.
    picture.width = width;
    picture.height = height;
    return Status::Ok;
}

}  // namespace orlivane
