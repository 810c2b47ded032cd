#ifndef ORLIVANE_LAB_FUNCTION_H
#define ORLIVANE_LAB_FUNCTION_H

#include <cstddef>
#include <cstdint>

namespace orlivane::lab {

// f[i] = labFunction(t[i]) for i < n, bit for bit: pow(t, 0.3333333333333333) from the
// library above the threshold, the linear segment at or below it. At level Avx2Fma the
// vector cube root gives the library's values; below it, the library's pow itself.
// t and f must not overlap.
void labFunctionBlock(const double* t, double* f, std::size_t n) noexcept;

// L*, a*, b* of n pixels, bit for bit as the scalar formulas, at the current level.
void convertPixels(const std::uint32_t* pixels, std::size_t n, double* L, double* a, double* b) noexcept;

}  // namespace orlivane::lab

#endif
