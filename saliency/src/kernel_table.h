#ifndef ORLIVANE_KERNEL_TABLE_H
#define ORLIVANE_KERNEL_TABLE_H

// The kernels of one instruction-set level, as one table named for its level. A computation
// takes the table of the level in force once, when it starts, and calls every kernel
// through it: it runs at one level throughout. kernel_table.cpp is the only place that
// tells levels apart: each level's table is the one below it with the kernels that level
// replaces, set by name. Internal.

#include <cstddef>
#include <cstdint>

#include "orlivane/cpu_level.h"
#include "saliency_kernels.h"

namespace orlivane::kernels {

// The kernels' types, each written once (ConvertToLabKernel in saliency_kernels.h): the
// tables hold pointers to them, and the variants below are declared by them.
using LabFunctionsKernel = void(const double* t, double* f, std::size_t n) noexcept;
using ThreeScaleSumsKernel = ValueRange(const double* const planes[3], const double* const tables[3],
                                        std::int32_t width, std::int32_t height, std::int32_t firstRow,
                                        std::int32_t endRow, double* map, double* scratch) noexcept;
using RollingPlanesKernel = ValueRange(const double* const planes[3], std::int32_t width, std::int32_t height,
                                       double* map, RollingMemory memory) noexcept;
using RollingPaletteKernel = ValueRange(const std::uint32_t* index, std::size_t stride, const double* lab,
                                        std::int32_t width, std::int32_t height, double* map,
                                        RollingMemory memory) noexcept;
using RollingPixelsKernel = ValueRange(const std::uint32_t* pixels, std::size_t stride, LabConverter& converter,
                                       std::int32_t width, std::int32_t height, double* map, RollingMemory memory,
                                       double* slots) noexcept;
// The rolling sums on several threads. A cursor walked down from the top in column strips,
// each strip on its own: first each row's running sums at the strips' ends (out[(y - y0) *
// count + k], four doubles, the sum up to column ends[k] - 1), then columns x0..x1-1 of the
// cursor from them (starts[y * startStride], null for x0 = 0), a copy of them at each of
// rows[0..count) (ascending, none negative) in into[i], its L*, a*, b* rows one after
// another; `cursor` is 3 x (x1 - x0) doubles of scratch.
using RollingRowEndsKernel = void(const RowSource& source, std::int32_t y0, std::int32_t y1, const std::size_t* ends,
                                  int count, double* out) noexcept;
using RollingWalkStripKernel = void(const RowSource& source, std::size_t x0, std::size_t x1, const std::int32_t* rows,
                                    int count, double* const* into, const double* starts, std::size_t startStride,
                                    double* cursor) noexcept;
// Rows firstRow..endRow-1 of the sums into the map, their range returned, from cursors that
// memory.cursors holds at startRows (each scale's leading and trailing cursor in turn, -1
// for the zero row above the picture), as they stand on one thread when it reaches firstRow.
using RollingBandKernel = ValueRange(const RowSource& source, std::int32_t firstRow, std::int32_t endRow,
                                     const std::int32_t* startRows, RollingMemory memory, double* map) noexcept;
using ValueRangeKernel = ValueRange(const double* map, std::size_t n) noexcept;
using StretchKernel = void(double* map, std::size_t n, ValueRange range) noexcept;
using MapToGrayKernel = void(const double* map, std::size_t n, std::uint32_t* pixels) noexcept;
using NumberColoursKernel = void(const std::uint32_t* pixels, std::size_t n, const std::uint64_t* present,
                                 const std::uint32_t* below, std::uint32_t* numbers) noexcept;

struct KernelTable {
    CpuLevel level;
    const char* name;                      // cpuLevelName(level): what a test or a report shows
    ConvertToLabKernel* convertToLab;      // L*, a*, b* of n pixels, by the scalar formulas' operations
    LabFunctionsKernel* labFunctions;      // f[i] = lab::labFunction(t[i]): the library's pow above the threshold
    ThreeScaleSumsKernel* threeScaleSums;  // threeScaleSumsRows
    RollingPlanesKernel* rollingPlanes;    // rollingSumsFromPlanes
    RollingPaletteKernel* rollingPalette;  // rollingSumsFromPalette
    RollingPixelsKernel* rollingPixels;    // rollingSumsFromPixels
    RollingRowEndsKernel* rollingRowEnds;  // the rolling sums on several threads
    RollingWalkStripKernel* rollingWalkStrip;
    RollingBandKernel* rollingBand;
    ValueRangeKernel* valueRange;
    StretchKernel* stretch;
    MapToGrayKernel* mapToGray;
    NumberColoursKernel* numberColours;  // ColourPalette's numbers of n pixels; numbers may be pixels
};

// The table of `level`, which must be one this processor supports.
const KernelTable& kernelsFor(CpuLevel level) noexcept;

// The table of the level in force now (cpuLevel()).
inline const KernelTable& currentKernels() noexcept { return kernelsFor(cpuLevel()); }

// The variants the tables hold, each defined beside its body: Scalar for the compiler's
// baseline, Avx2 and Avx2Fma for x86-64 (ORLIVANE_X86_VARIANTS).
#if defined(__x86_64__)
#define ORLIVANE_X86_VARIANTS 1
#endif
namespace variants {
ConvertToLabKernel convertToLabScalar;
LabFunctionsKernel labFunctionsScalar;
ThreeScaleSumsKernel threeScaleSumsScalar;
RollingPlanesKernel rollingPlanesScalar;
RollingPaletteKernel rollingPaletteScalar;
RollingPixelsKernel rollingPixelsScalar;
RollingRowEndsKernel rollingRowEndsScalar;
RollingWalkStripKernel rollingWalkStripScalar;
RollingBandKernel rollingBandScalar;
ValueRangeKernel valueRangeScalar;
StretchKernel stretchScalar;
MapToGrayKernel mapToGrayScalar;
NumberColoursKernel numberColoursScalar;
#ifdef ORLIVANE_X86_VARIANTS
ConvertToLabKernel convertToLabAvx2Fma;
LabFunctionsKernel labFunctionsAvx2Fma;
ThreeScaleSumsKernel threeScaleSumsAvx2;
RollingPlanesKernel rollingPlanesAvx2;
RollingPaletteKernel rollingPaletteAvx2;
RollingPixelsKernel rollingPixelsAvx2;
RollingRowEndsKernel rollingRowEndsAvx2;
RollingWalkStripKernel rollingWalkStripAvx2;
RollingBandKernel rollingBandAvx2;
ValueRangeKernel valueRangeAvx2;
StretchKernel stretchAvx2;
MapToGrayKernel mapToGrayAvx2;
NumberColoursKernel numberColoursAvx2;  // with POPCNT, which every AVX2 processor has
#endif
}  // namespace variants

}  // namespace orlivane::kernels

#endif
