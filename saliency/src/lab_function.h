#ifndef ORLIVANE_LAB_FUNCTION_H
#define ORLIVANE_LAB_FUNCTION_H

#include <cstddef>
#include <cstdint>

namespace orlivane::lab {

// f[i] = labFunction(t[i]) for i < n, bit for bit: pow(t, 0.3333333333333333) from the
// library above the threshold, the linear segment at or below it. Uses the vector cube
// root where the processor has AVX2 and FMA (and the build allows it), the library's pow
// elsewhere. t and f must not overlap.
void labFunctionBlock(const double* t, double* f, std::size_t n);

// The whole conversion of n pixels on the vector path, bit for bit as the scalar formulas;
// returns false (and does nothing) where the vector path is not active.
bool convertToLabVector(const std::uint32_t* pixels, std::size_t n, double* L, double* a, double* b);

// Whether labFunctionBlock takes the vector path on this machine.
bool vectorCubeRootActive();

// The vector path alone, on whole groups of four (n a multiple of 4), for tests.
// Returns false where the processor lacks AVX2 or FMA.
bool labFunctionVector(const double* t, double* f, std::size_t n);

}  // namespace orlivane::lab

#endif
