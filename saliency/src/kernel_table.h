#ifndef ORLIVANE_KERNEL_TABLE_H
#define ORLIVANE_KERNEL_TABLE_H

// The kernels of one instruction-set level, as one table. A computation takes the table of
// the level in force once, when it starts, and calls every kernel through it: it runs at
// one level throughout. kernelsFor is the only place that tells levels apart. Internal.

#include <cstddef>
#include <cstdint>

#include "orlivane/cpu_level.h"
#include "saliency_kernels.h"

namespace orlivane::kernels {

struct KernelTable {
    // L*, a*, b* of n pixels, each by the scalar formulas' operations.
    void (*convertToLab)(const std::uint32_t* pixels, std::size_t n, double* L, double* a, double* b) noexcept;
    // f[i] = lab::labFunction(t[i]), i < n: the library's pow above the threshold.
    void (*labFunctions)(const double* t, double* f, std::size_t n) noexcept;
    // threeScaleSumsRows.
    ValueRange (*threeScaleSums)(const double* const planes[3], const double* const tables[3], std::int32_t width,
                                 std::int32_t height, std::int32_t firstRow, std::int32_t endRow, double* map,
                                 double* scratch) noexcept;
    // rollingSumsFromPlanes and rollingSumsFromPalette.
    ValueRange (*rollingPlanes)(const double* const planes[3], std::int32_t width, std::int32_t height, double* map,
                                RollingMemory memory) noexcept;
    ValueRange (*rollingPalette)(const std::uint32_t* index, std::size_t stride, const double* lab, std::int32_t width,
                                 std::int32_t height, double* map, RollingMemory memory) noexcept;
    ValueRange (*valueRange)(const double* map, std::size_t n) noexcept;
    void (*stretch)(double* map, std::size_t n, ValueRange range) noexcept;
    void (*mapToGray)(const double* map, std::size_t n, std::uint32_t* pixels) noexcept;
};

const KernelTable& kernelsFor(CpuLevel level) noexcept;

// The table of the level in force now (cpuLevel()).
inline const KernelTable& currentKernels() noexcept { return kernelsFor(cpuLevel()); }

// The variants the tables hold, each defined beside its body: Scalar for the compiler's
// baseline, Avx2 and Avx2Fma for x86-64 (ORLIVANE_X86_VARIANTS).
#if defined(__x86_64__)
#define ORLIVANE_X86_VARIANTS 1
#endif
namespace variants {
void convertToLabScalar(const std::uint32_t* pixels, std::size_t n, double* L, double* a, double* b) noexcept;
void labFunctionsScalar(const double* t, double* f, std::size_t n) noexcept;
ValueRange threeScaleSumsScalar(const double* const planes[3], const double* const tables[3], std::int32_t width,
                                std::int32_t height, std::int32_t firstRow, std::int32_t endRow, double* map,
                                double* scratch) noexcept;
ValueRange rollingPlanesScalar(const double* const planes[3], std::int32_t width, std::int32_t height, double* map,
                               RollingMemory memory) noexcept;
ValueRange rollingPaletteScalar(const std::uint32_t* index, std::size_t stride, const double* lab, std::int32_t width,
                                std::int32_t height, double* map, RollingMemory memory) noexcept;
ValueRange valueRangeScalar(const double* map, std::size_t n) noexcept;
void stretchScalar(double* map, std::size_t n, ValueRange range) noexcept;
void mapToGrayScalar(const double* map, std::size_t n, std::uint32_t* pixels) noexcept;
#ifdef ORLIVANE_X86_VARIANTS
void convertToLabAvx2Fma(const std::uint32_t* pixels, std::size_t n, double* L, double* a, double* b) noexcept;
void labFunctionsAvx2Fma(const double* t, double* f, std::size_t n) noexcept;
ValueRange threeScaleSumsAvx2(const double* const planes[3], const double* const tables[3], std::int32_t width,
                              std::int32_t height, std::int32_t firstRow, std::int32_t endRow, double* map,
                              double* scratch) noexcept;
ValueRange rollingPlanesAvx2(const double* const planes[3], std::int32_t width, std::int32_t height, double* map,
                             RollingMemory memory) noexcept;
ValueRange rollingPaletteAvx2(const std::uint32_t* index, std::size_t stride, const double* lab, std::int32_t width,
                              std::int32_t height, double* map, RollingMemory memory) noexcept;
ValueRange valueRangeAvx2(const double* map, std::size_t n) noexcept;
void stretchAvx2(double* map, std::size_t n, ValueRange range) noexcept;
void mapToGrayAvx2(const double* map, std::size_t n, std::uint32_t* pixels) noexcept;
#endif
}  // namespace variants

}  // namespace orlivane::kernels

#endif
