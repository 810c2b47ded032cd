#ifndef ORLIVANE_SALIENCY_KERNELS_H
#define ORLIVANE_SALIENCY_KERNELS_H

// Every result depends on each rounding in its order: no reassociation, no approximation.
#if defined(__FAST_MATH__)
#error "the saliency kernels keep every rounding: build them without fast math"
#endif

// The stages of the saliency computation on plain arrays, as the computation runs them.
// Internal: the benchmarks time them one by one. None allocates or throws: what they need
// is made beforehand. Each runs at the instruction-set level of orlivane/cpu_level.h.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace orlivane::kernels {

class ColourCache;
struct KernelTable;

// L*, a*, b* of n pixels: the conversion kernel of one level.
using ConvertToLabKernel = void(const std::uint32_t* pixels, std::size_t n, double* L, double* a, double* b) noexcept;

// Converts a picture's pixels to L*, a*, b* piece by piece with the kernels of one table,
// keeping what it learns about the picture's colours between pieces. Any split gives the
// same values.
class LabConverter {
public:
    LabConverter(std::size_t picturePixels, const KernelTable& kernels);  // may throw std::bad_alloc
    ~LabConverter();
    LabConverter(const LabConverter&) = delete;
    LabConverter& operator=(const LabConverter&) = delete;

    void convert(const std::uint32_t* pixels, std::size_t n, double* L, double* a, double* b) noexcept;

    // The memory a converter for this many pixels holds.
    static std::size_t memoryBytes(std::size_t picturePixels);

private:
    ConvertToLabKernel* convert_;
    std::unique_ptr<ColourCache> cache_;
};

// L*, a*, b* of n packed pixels, at the level in force.
void convertToLab(const std::uint32_t* pixels, std::size_t n, double* L, double* a, double* b);

// The summed-area table of a width x height plane, row-major.
void buildTable(const double* plane, std::int32_t width, std::int32_t height, double* table) noexcept;

// Three tables at once, entry for entry as buildTable makes each: the three running sums are
// independent chains of additions, so they overlap.
void buildTables(const double* const planes[3], std::int32_t width, std::int32_t height,
                 double* const tables[3]) noexcept;

// Rows y0..y1-1 of the three tables of whole-picture planes; the rows above y0 must be done.
void buildTableRows(const double* const planes[3], std::int32_t width, std::int32_t y0, std::int32_t y1,
                    double* const tables[3]) noexcept;

// The window scales: half-sizes m, m/2 and m/4 of the shorter side m.
inline constexpr int kScales = 3;

// Fibonacci hashing's multiplier (2^32 over the golden ratio), for the colour tables.
inline constexpr std::uint32_t kHashMultiplier = 0x9E3779B1u;

// The largest and smallest value as the normalisation pass finds them: the largest of 0.0
// and the values, the smallest of 2^30 and the values.
struct ValueRange {
    double max;
    double min;
};
inline constexpr ValueRange kNoValues{0.0, 1073741824.0};  // where every search starts

// Doubles of scratch memory threeScaleSums needs for a picture of this width.
inline std::size_t sumsScratchValues(std::int32_t width) { return 4 * static_cast<std::size_t>(width); }

// Raw saliency sums over the three scales, written row by row to `map`, and their range. A
// row of the map is written only after that row of every plane has been read for the last
// time, so `map` may be planes[0] itself. `scratch` holds sumsScratchValues(width) doubles.
ValueRange threeScaleSums(const double* const planes[3], const double* const tables[3], std::int32_t width,
                          std::int32_t height, double* map, double* scratch) noexcept;

// The same for rows firstRow..endRow-1 only, each row's sums depending on nothing but the
// tables and that row of the planes: rows may be done by several threads at once, each
// with scratch of its own.
ValueRange threeScaleSumsRows(const double* const planes[3], const double* const tables[3], std::int32_t width,
                              std::int32_t height, std::int32_t firstRow, std::int32_t endRow, double* map,
                              double* scratch) noexcept;

// Working memory of the rolling sums: `cursors` holds rollingCursorValues(width) doubles,
// `rows` rollingRowValues(width), and, when the map holds the L* plane, the ring of
// ringRowsFor(width, height) rows of width values: its first ringHeadRows rows in `ring`,
// the others in `ringTail` (else no ring).
struct RollingMemory {
    double* cursors;
    double* rows;
    double* ring;
    double* ringTail = nullptr;
    std::int32_t ringHeadRows = 0x7FFFFFFF;
};
inline std::size_t rollingCursorValues(std::int32_t width) { return 18 * static_cast<std::size_t>(width); }
inline std::size_t rollingRowValues(std::int32_t width) { return 6 * static_cast<std::size_t>(width); }
// Two rows of L*, a*, b* for the rolling sums that convert every row again as they read it.
inline std::size_t rollingPixelSlotValues(std::int32_t width) { return 6 * static_cast<std::size_t>(width); }

// Rows of sums that wait for the plane rows under them to be read for the last time, when
// the map holds the L* plane.
std::int32_t ringRowsFor(std::int32_t width, std::int32_t height);

// threeScaleSums without whole tables: each scale keeps only the two table rows its windows
// need at the moment and moves them down the picture; the same doubles. planes[0] may be
// `map` itself, as in threeScaleSums.
ValueRange rollingSumsFromPlanes(const double* const planes[3], std::int32_t width, std::int32_t height, double* map,
                                 RollingMemory memory) noexcept;

// The same from a palette: pixel (y, x) is colour index[y * stride + x], whose L*, a*, b*
// are lab[4 * colour ...] (four doubles a colour, the fourth unused). `map` holds nothing the sums need; no ring.
ValueRange rollingSumsFromPalette(const std::uint32_t* index, std::size_t stride, const double* lab, std::int32_t width,
                                  std::int32_t height, double* map, RollingMemory memory) noexcept;

// The same with no plane at all: every row is converted from pixel (y, x) at
// pixels[y * stride + x] by `converter` each time it is read, into `slots`
// (rollingPixelSlotValues(width) doubles). `map` holds nothing the sums need; no ring.
ValueRange rollingSumsFromPixels(const std::uint32_t* pixels, std::size_t stride, LabConverter& converter,
                                 std::int32_t width, std::int32_t height, double* map, RollingMemory memory,
                                 double* slots) noexcept;

// Where the rolling sums on several threads read a picture's colours: a palette's numbers
// (index, stride, lab as for rollingSumsFromPalette) when lab is set; else the pixels
// (`index`, `stride`) converted again every time a row is read, when `converter` is set,
// with `slots` of rollingPixelSlotValues(width) doubles (both the calling thread's own);
// else three planes, none of them the map.
struct RowSource {
    const std::uint32_t* index;
    std::size_t stride;
    const double* lab;
    const double* planes[3];
    std::int32_t width, height;
    LabConverter* converter = nullptr;
    double* slots = nullptr;
};

// The range of n values, as the normalisation pass finds it.
ValueRange valueRange(const double* map, std::size_t n) noexcept;

// Stretches n values of the given range to 0..255, or sets them all to 0.0 when the range
// is below 1.
void stretch(double* map, std::size_t n, ValueRange range) noexcept;

// The wider of two ranges: the range of the values of both, in any order of combining.
inline ValueRange widerRange(ValueRange a, ValueRange b) {
    return {a.max < b.max ? b.max : a.max, a.min > b.min ? b.min : a.min};
}

// valueRange, then stretch.
void normalise(double* map, std::size_t n) noexcept;

}  // namespace orlivane::kernels

#endif
