#include "kernel_table.h"

namespace orlivane::kernels {

namespace {

using namespace variants;

constexpr KernelTable scalarTable() {
    KernelTable t{};
    t.level = CpuLevel::Scalar;
    t.name = "scalar";
    t.convertToLab = convertToLabScalar;
    t.labFunctions = labFunctionsScalar;
    t.threeScaleSums = threeScaleSumsScalar;
    t.rollingPlanes = rollingPlanesScalar;
    t.rollingPalette = rollingPaletteScalar;
    t.rollingPixels = rollingPixelsScalar;
    t.rollingRowEnds = rollingRowEndsScalar;
    t.rollingWalkStrip = rollingWalkStripScalar;
    t.rollingBand = rollingBandScalar;
    t.valueRange = valueRangeScalar;
    t.stretch = stretchScalar;
    t.mapToGray = mapToGrayScalar;
    t.numberColours = numberColoursScalar;
    return t;
}

// SSSE3 serves the pixel rows of the image files; every kernel here stays scalar.
constexpr KernelTable ssse3Table() {
    KernelTable t = scalarTable();
    t.level = CpuLevel::Ssse3;
    t.name = "ssse3";
    return t;
}

// AVX2: four doubles a vector in the sums, the range, the stretch and the gray levels.
constexpr KernelTable avx2Table() {
    KernelTable t = ssse3Table();
    t.level = CpuLevel::Avx2;
    t.name = "avx2";
#ifdef ORLIVANE_X86_VARIANTS
    t.threeScaleSums = threeScaleSumsAvx2;
    t.rollingPlanes = rollingPlanesAvx2;
    t.rollingPalette = rollingPaletteAvx2;
    t.rollingPixels = rollingPixelsAvx2;
    t.rollingRowEnds = rollingRowEndsAvx2;
    t.rollingWalkStrip = rollingWalkStripAvx2;
    t.rollingBand = rollingBandAvx2;
    t.valueRange = valueRangeAvx2;
    t.stretch = stretchAvx2;
    t.mapToGray = mapToGrayAvx2;
    t.numberColours = numberColoursAvx2;
#endif
    return t;
}

// The vector cube root of the L*a*b* conversion needs fused operations too.
constexpr KernelTable avx2FmaTable() {
    KernelTable t = avx2Table();
    t.level = CpuLevel::Avx2Fma;
    t.name = "avx2fma";
#ifdef ORLIVANE_X86_VARIANTS
    t.convertToLab = convertToLabAvx2Fma;
    t.labFunctions = labFunctionsAvx2Fma;
#endif
    return t;
}

// Indexed by level. Where the architecture has no vector variants (ORLIVANE_X86_VARIANTS
// unset) only "scalar" is ever chosen: supportedCpuLevel() is Scalar there.
constexpr KernelTable kTables[] = {scalarTable(), ssse3Table(), avx2Table(), avx2FmaTable()};

// Every kernel of every table set: tests/cpu_level_test.cpp (a function's address is no
// constant expression under the sanitizers).
constexpr bool tablesInOrder() {
    int i = 0;
    for (const KernelTable& t : kTables)
        if (static_cast<int>(t.level) != i++) return false;
    return i == static_cast<int>(CpuLevel::Avx2Fma) + 1;
}
static_assert(tablesInOrder(), "one table per level, in the order of CpuLevel");

}  // namespace

const KernelTable& kernelsFor(CpuLevel level) noexcept {
    const int i = static_cast<int>(level);
    return kTables[i < 0 ? 0 : i > static_cast<int>(CpuLevel::Avx2Fma) ? static_cast<int>(CpuLevel::Avx2Fma) : i];
}

}  // namespace orlivane::kernels
