/*
 * Converts rows between three packed bytes and one 32-bit value a pixel, the first byte lowest.
 * pixelRowKernels hands out a matching pair of functions chosen by the processor; the SSSE3 pair
 * takes groups of four and leaves the remaining zero to three pixels to the scalar pair. The wide
 * loads and stores reach past the row's 3 * count bytes, by one byte in the scalar pair and up to
 * four in the other, so the byte buffer needs that room.
 */
#include "pixel_rows.h"

#include <cstring>

#include "orlivane/cpu_level.h"

#if defined(__x86_64__)
#define ORLIVANE_ROWS_SSSE3 1
#include <tmmintrin.h>
#endif

namespace orlivane {

namespace {

// One pixel at a time: a 4-byte load or store whose fourth byte belongs to the next pixel.
void unpackScalar(const std::uint8_t* bytes, std::size_t count, std::uint32_t* pixels) {
    for (std::size_t x = 0; x < count; ++x, bytes += 3) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        std::uint32_t bgr;
        std::memcpy(&bgr, bytes, sizeof bgr);
        // Bytes 10 20 30 followed by 40 load as 0x40302010 and are kept as 0x302010.
        pixels[x] = bgr & 0xFFFFFFu;
#else
        pixels[x] = (std::uint32_t{bytes[2]} << 16) | (std::uint32_t{bytes[1]} << 8) | bytes[0];
#endif
    }
}

void packScalar(const std::uint32_t* pixels, std::size_t count, std::uint8_t* bytes) {
    for (std::size_t x = 0; x < count; ++x, bytes += 3) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // The next pixel overwrites the spilled top byte, so pixels must be written in ascending
        // order.
        std::memcpy(bytes, &pixels[x], 4);
#else
        bytes[0] = static_cast<std::uint8_t>(pixels[x]);
        bytes[1] = static_cast<std::uint8_t>(pixels[x] >> 8);
        bytes[2] = static_cast<std::uint8_t>(pixels[x] >> 16);
#endif
    }
}

#ifdef ORLIVANE_ROWS_SSSE3
// Four pixels a shuffle: twelve bytes spread to sixteen, or sixteen gathered to twelve.
__attribute__((target("ssse3"))) void unpackSsse3(const std::uint8_t* bytes, std::size_t count, std::uint32_t* pixels) {
    // An index of -1 yields a zero byte, here each pixel's top one.
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    std::size_t x = 0;
    for (; x + 4 <= count; x += 4) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 3 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + x), _mm_shuffle_epi8(in, spread));
    }
    unpackScalar(bytes + 3 * x, count - x, pixels + x);
}

__attribute__((target("ssse3"))) void packSsse3(const std::uint32_t* pixels, std::size_t count, std::uint8_t* bytes) {
    const __m128i gather = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    std::size_t x = 0;
    for (; x + 4 <= count; x += 4) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + x));
        // The last four bytes stored are zeros, which the next group or the scalar tail
        // overwrites.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 3 * x), _mm_shuffle_epi8(in, gather));
    }
    packScalar(pixels + x, count - x, bytes + 3 * x);
}

#endif

constexpr PixelRowKernels kScalarRows{unpackScalar, packScalar};
#ifdef ORLIVANE_ROWS_SSSE3
constexpr PixelRowKernels kSsse3Rows{unpackSsse3, packSsse3};
#endif

}  // namespace

const PixelRowKernels& pixelRowKernels() {
#ifdef ORLIVANE_ROWS_SSSE3
    if (cpuLevel() >= CpuLevel::Ssse3) return kSsse3Rows;
#endif
    return kScalarRows;
}

}  // namespace orlivane
