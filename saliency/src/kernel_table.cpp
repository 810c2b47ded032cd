#include "kernel_table.h"

namespace orlivane::kernels {

namespace {

using namespace variants;

// SSSE3 adds nothing here (it serves the pixel rows of the image files): scalar kernels.
constexpr KernelTable kScalar{convertToLabScalar,   labFunctionsScalar, threeScaleSumsScalar,
                              rollingPlanesScalar,  rollingPaletteScalar, rollingPixelsScalar, valueRangeScalar,
                              stretchScalar,        mapToGrayScalar,    numberColoursScalar};
#ifdef ORLIVANE_X86_VARIANTS
// AVX2: four doubles a vector in the sums, the range, the stretch and the gray levels; the
// vector cube root of the L*a*b* conversion needs fused operations too.
constexpr KernelTable kAvx2{convertToLabScalar, labFunctionsScalar, threeScaleSumsAvx2, rollingPlanesAvx2,
                            rollingPaletteAvx2, rollingPixelsAvx2, valueRangeAvx2,     stretchAvx2,        mapToGrayAvx2,
                            numberColoursAvx2};
constexpr KernelTable kAvx2Fma{convertToLabAvx2Fma, labFunctionsAvx2Fma, threeScaleSumsAvx2, rollingPlanesAvx2,
                               rollingPaletteAvx2,  rollingPixelsAvx2,   valueRangeAvx2,      stretchAvx2,        mapToGrayAvx2,
                               numberColoursAvx2};
#endif

}  // namespace

const KernelTable& kernelsFor(CpuLevel level) noexcept {
#ifdef ORLIVANE_X86_VARIANTS
    if (level >= CpuLevel::Avx2Fma) return kAvx2Fma;
    if (level >= CpuLevel::Avx2) return kAvx2;
#else
    (void)level;
#endif
    return kScalar;
}

}  // namespace orlivane::kernels
