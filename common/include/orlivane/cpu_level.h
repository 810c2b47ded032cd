#ifndef ORLIVANE_CPU_LEVEL_H
#define ORLIVANE_CPU_LEVEL_H

#include <vector>

namespace orlivane {

// Instruction-set levels of the kernels, each including the ones before it. Every level
// gives the same bits: a kernel only chooses how many values an instruction handles.
//   Scalar   the compiler's baseline for the architecture (the only level on ARM64)
//   Ssse3    x86-64: pixel rows unpacked and packed four pixels a shuffle
//   Avx2     x86-64: window sums, range, stretch and gray conversion four doubles a vector
//   Avx2Fma  x86-64: the L*a*b* conversion's vector cube root, which needs fused operations
enum class CpuLevel { Scalar = 0, Ssse3 = 1, Avx2 = 2, Avx2Fma = 3 };

// The highest level this processor and build support, found once.
CpuLevel supportedCpuLevel();

// The level the kernels use now: the supported level, or a lower one set by limitCpuLevel.
CpuLevel cpuLevel();

// Makes the kernels use at most `level` from the next call on (tests and benchmarks compare
// levels with it). Safe to call from any thread; a computation already running may use
// either level for its remaining kernels, with the same results.
void limitCpuLevel(CpuLevel level);

// Every level from Scalar up to the supported one.
std::vector<CpuLevel> supportedCpuLevels();

// "scalar", "ssse3", "avx2" or "avx2fma".
const char* cpuLevelName(CpuLevel level);

}  // namespace orlivane

#endif
