#ifndef ORLIVANE_SALIENCY_H
#define ORLIVANE_SALIENCY_H

// The saliency computation on memory the caller owns, reporting through Status. The
// documented SaliencyDetector is a thin layer over these functions.
//
// Every value is bit for bit that of the documented order of double-precision operations,
// at every instruction-set level (orlivane/cpu_level.h) and on every architecture. The
// functions never throw: memory that cannot be had gives OutOfMemory, and every allocation
// is made before the kernels start.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "orlivane/cpu_level.h"  // the level the kernels run at, and ORLIVANE_CPU_LEVEL
#include "orlivane/map_view.h"   // grayLevel
#include "orlivane/picture.h"
#include "orlivane/status.h"

namespace orlivane {

// Bytes that computeSaliencyMap into a vector holds for a width x height picture while it
// runs on one thread, the map included and the picture not, at most: the map (8 a pixel,
// holding the L* plane meanwhile), the a* and b* planes (16), the rows of sums that wait for
// the plane rows under them (up to 8, about 4 on a landscape picture), rows of the tables,
// counts and sums, and the colour cache of large pictures. 0 for negative sizes.
std::uint64_t saliencyWorkingBytes(std::int32_t width, std::int32_t height);

// The same on `threads` threads, as many as the picture takes: the map; for a picture of too
// many colours for a palette, three planes on 2 or 3 threads (32 bytes a pixel with the map:
// L* no longer waits in it) and none from 4 on; the cursors' table rows of a band of rows a
// thread (up to 4 bytes a pixel on a wide, short picture, under 2 on a 12 MP photograph) and
// a colour cache a thread.
std::uint64_t saliencyWorkingBytes(std::int32_t width, std::int32_t height, int threads);

// The same on one thread for a packed picture whose pixels the computation may use
// (PixelUse::GivenUp): the waiting rows of sums that fit in them, about half the
// picture's rows, are not counted.
std::uint64_t saliencyWorkingBytesConsumingPixels(std::int32_t width, std::int32_t height);

// Writes the saliency value of every pixel of `picture` to map[y * width + x]: for half-sizes
// r = m, m/2, m/4 (m the shorter side), the squared L*a*b* distance between the pixel and the
// mean of its (2r+1)-square window clipped to the picture. With `normalise` the values are
// then stretched to 0..255 as ((v - min) * 255) / (max - min), in that order, so the top
// may lie one rounding above 255 (255.00000000000003); all are 0.0 when the range is below 1.
// Errors, with nothing written: UnsupportedSize for a negative width or height or a pixel
// count past 2^31 - 1; SizeMismatch for a picture without pixels, a stride below the width,
// or a map shorter than width x height; OutOfMemory. An empty picture is Ok and writes nothing.
Status computeSaliencyMap(const PictureView& picture, double* map, std::size_t mapSize, bool normalise) noexcept;

// The same into a vector, which ends with exactly width x height values (empty on error).
Status computeSaliencyMap(const PictureView& picture, std::vector<double>& map, bool normalise) noexcept;

// Working memory kept from one computation to the next (planes, tables, rows of scratch),
// grown to the largest picture seen: a caller that computes many maps touches no fresh
// memory once it has seen its largest picture. Released with the workspace. Use one
// workspace in one computation at a time.
class SaliencyWorkspace {
public:
    SaliencyWorkspace();
    ~SaliencyWorkspace();
    SaliencyWorkspace(SaliencyWorkspace&&) noexcept;
    SaliencyWorkspace& operator=(SaliencyWorkspace&&) noexcept;

    // Doubles held now.
    std::size_t capacity() const;

    // `count` doubles, from what is held when it is enough; may throw std::bad_alloc.
    double* reserve(std::size_t count);

private:
    struct Memory;
    std::unique_ptr<Memory> memory_;
};

// What a computation may do with the picture's pixels. Lent and GivenUp pixels must be
// writable and read by no one else meanwhile.
enum class PixelUse {
    ReadOnly,  // only read
    // Lent to a lean computation as memory for its colour numbers: they hold the picture
    // again when it returns, whatever it returns.
    Lent,
    // Working memory once they are read, on one thread (at least 8-byte aligned to be used):
    // a lean computation's numbers, or the rows of sums that wait for the plane rows under
    // them, about 4 bytes a pixel fewer. They hold no picture when it returns.
    GivenUp,
};

struct SaliencyOptions {
    bool normalise = true;
    // Threads to compute on, 1 or more (UnsupportedThreads otherwise): every value is the
    // same for any count. Pictures under about 256 Ki pixels take one thread, about one a
    // 128 Ki pixels up to the count, fewer where a picture is wide for its height; a thread
    // that cannot be created is done without. A photograph is numbered by its palette on all
    // of them, and the sums roll down as on one thread, a band of rows a thread: the
    // palette's memory and a little more. Other pictures keep three planes (32 bytes a pixel)
    // on 2 or 3 threads; from 4 on they keep none, each thread converting its rows again as
    // its sums read them (the map's 8 bytes a pixel and a little more).
    int threads = 1;
    // Memory to reuse; null: the computation allocates its own and releases it.
    SaliencyWorkspace* workspace = nullptr;
    // On one thread, a picture that repeats its colours (under one colour in eight pixels,
    // as photographs do) is numbered by a palette of its colours instead of being converted
    // to planes, so that no plane is stored: about 14 bytes a pixel on a photograph (the
    // map 8, its numbers 4 unless lent below, the palette) against about 28, in no more
    // time. Other pictures, and pictures of a fourth byte that are lent, take the planes;
    // the values are the same either way. True keeps the computation on one thread whatever
    // `threads` asks, and stores no plane for a picture of too many colours either: each row
    // is converted again every time the sums read it, which takes longer (bench/README.md).
    bool leanMemory = false;
    // What the computation may do with the picture's pixels.
    PixelUse pixels = PixelUse::ReadOnly;
};

// Bytes a computation with SaliencyOptions::leanMemory holds for a width x height picture,
// the map included and the picture not, at most: the map, and either a palette (at most one
// colour in eight pixels and its tables of present colours, and the numbers in memory of
// its own where the pixels are ReadOnly) or, for a picture of too many colours, rows of
// sums and the colour cache. On a large picture about 12.5 bytes a pixel, 16.5 read-only.
std::uint64_t saliencyLeanWorkingBytes(std::int32_t width, std::int32_t height, PixelUse pixels);

Status computeSaliencyMap(const PictureView& picture, double* map, std::size_t mapSize,
                          const SaliencyOptions& options) noexcept;
Status computeSaliencyMap(const PictureView& picture, std::vector<double>& map,
                          const SaliencyOptions& options) noexcept;

// The same sums from L*, a*, b* planes of the caller's, each holding planeSize values in the
// picture's row-major order; a planeSize below width x height is a SizeMismatch. Values must
// be finite and small enough that their squared distances are (below about 1e150 in
// magnitude): larger ones give infinite sums, and normalised values are then NaN.
Status computeSaliencyFromLab(const double* L, const double* a, const double* b, std::size_t planeSize,
                              std::int32_t width, std::int32_t height, double* map, std::size_t mapSize,
                              bool normalise) noexcept;

// pixels[i] = the gray level of map[i] in red, green and blue alike (0x00VVVVVV), i < n.
// Values must lie from 0 to 255, as normalised maps do.
void mapToGray(const double* map, std::size_t n, std::uint32_t* pixels) noexcept;

// The same on up to `threads` threads (1 or more), as many as n pays for.
void mapToGray(const double* map, std::size_t n, std::uint32_t* pixels, int threads) noexcept;

// The overlay's colour map: an inferno-like ramp from black through purple, red and orange
// to pale yellow, interpolated linearly (in integers, rounded) between 9 anchor colours A at
// gray levels 0, 255/8, 2 x 255/8, ... 255: (0,0,4), (31,12,72), (85,15,109), (136,34,106),
// (186,54,85), (227,89,51), (249,140,10), (249,201,50), (252,255,164). With i = 8g div 255
// and r = 8g - 255i, each channel is (A[i](255 - r) + A[i+1] r + 127) div 255. Entry g is
// 0x00RRGGBB.
const std::array<std::uint32_t, 256>& overlayColourMap();

// Half and half, each channel (a + b + 1) / 2: halves round up.
inline std::uint32_t blendHalf(std::uint32_t a, std::uint32_t b) {
    std::uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8)
        out |= ((((a >> shift) & 0xFF) + ((b >> shift) & 0xFF) + 1) / 2) << shift;
    return out;
}

// out[i] = the picture's pixel i blended half and half with the colour of gray level
// grayMap[i] & 0xFF, i < n. `out` may be `picture` itself.
void overlayPixels(const std::uint32_t* picture, const std::uint32_t* grayMap, std::size_t n,
                   std::uint32_t* out) noexcept;

}  // namespace orlivane

#endif
