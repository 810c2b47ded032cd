#ifndef ORLIVANE_SALIENCY_KERNELS_H
#define ORLIVANE_SALIENCY_KERNELS_H

// The stages of the saliency computation on plain arrays, as SaliencyDetector runs them.
// Internal: the benchmarks time them one by one.

#include <cstddef>
#include <cstdint>

namespace orlivane::kernels {

// L*, a*, b* of n packed pixels.
void convertToLab(const std::uint32_t* pixels, std::size_t n, double* L, double* a, double* b);

// The summed-area table of a width x height plane, row-major.
void buildTable(const double* plane, std::int32_t width, std::int32_t height, double* table);

// Three tables at once, entry for entry as buildTable makes each: the three running sums are
// independent chains of additions, so they overlap.
void buildTables(const double* const planes[3], std::int32_t width, std::int32_t height, double* const tables[3]);

// Raw saliency sums over the three scales, written row by row to `map`. A row of the map is
// written only after that row of every plane has been read for the last time, so `map` may
// be planes[0] itself.
void threeScaleSums(const double* const planes[3], const double* const tables[3], std::int32_t width,
                    std::int32_t height, double* map);

// Stretches n values to 0..255, or sets them all to 0.0 when their range is below 1.
void normalise(double* map, std::size_t n);

}  // namespace orlivane::kernels

#endif
