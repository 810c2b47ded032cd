#ifndef ORLIVANE_TEST_FORMAT_PATTERN_H
#define ORLIVANE_TEST_FORMAT_PATTERN_H

// The picture the format tests encode with each library and read back.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "bmp_fixture.h"
#include "orlivane/saliency.h"

namespace orlivane::test::pattern {

using test::Bytes;

// Not square, so that a swap of width and height shows.
constexpr std::int32_t kWidth = 37, kHeight = 23;

// A picture of 64 colours, few enough for a GIF palette, in a pattern a flip or a shift changes.
inline std::vector<std::uint32_t> patternPixels() {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kWidth) * kHeight);
    for (std::int32_t y = 0; y < kHeight; ++y)
        for (std::int32_t x = 0; x < kWidth; ++x) {
            const std::uint32_t c = static_cast<std::uint32_t>(x * 7 + y * 3 + x * y) % 64;
            pixels[static_cast<std::size_t>(y) * kWidth + x] =
                ((c * 4) << 16) | ((255 - c * 3) << 8) | ((c * 37) & 0xFF);
        }
    return pixels;
}

inline Bytes rgbBytes(const std::vector<std::uint32_t>& pixels) {
    Bytes rgb;
    for (std::uint32_t p : pixels) {
        rgb.push_back(static_cast<std::uint8_t>(p >> 16));
        rgb.push_back(static_cast<std::uint8_t>(p >> 8));
        rgb.push_back(static_cast<std::uint8_t>(p));
    }
    return rgb;
}

inline std::vector<double> mapOf(const Picture& picture) {
    std::vector<double> map;
    EXPECT_EQ(computeSaliencyMap(picture.view(), map, true), Status::Ok);
    return map;
}
// How long f takes, for the hostile files that must be refused at once.
template <typename F>
double secondsOf(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace orlivane::test::pattern

#endif
