#ifndef ORLIVANE_CPU_LEVEL_H
#define ORLIVANE_CPU_LEVEL_H

#include <cstdio>
#include <string>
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

// The level the kernels use now: the supported level, or a lower one set by limitCpuLevel
// or by ORLIVANE_CPU_LEVEL through applyCpuLevelFromEnvironment.
CpuLevel cpuLevel();

// Makes the kernels use at most `level` from the next call on (tests and benchmarks compare
// levels with it). Safe to call from any thread; a computation already running may use
// either level for its remaining kernels, with the same results.
void limitCpuLevel(CpuLevel level);

// Every level from Scalar up to the supported one.
std::vector<CpuLevel> supportedCpuLevels();

// "scalar", "ssse3", "avx2" or "avx2fma".
const char* cpuLevelName(CpuLevel level);

// The variable that runs the kernels at one level, so that a report from another machine
// can be replayed at the level it was made at: ORLIVANE_CPU_LEVEL=scalar|ssse3|avx2|avx2fma.
inline constexpr char kCpuLevelVariable[] = "ORLIVANE_CPU_LEVEL";

// What a value of ORLIVANE_CPU_LEVEL asks for.
struct CpuLevelRequest {
    bool present = false;               // the variable is set to some text
    bool accepted = false;              // it names a level the processor supports
    CpuLevel level = CpuLevel::Scalar;  // the level named, when accepted
    std::string refusal;                // when present and not accepted: the value and what is supported
};

// The request a value makes (nullptr or "": unset) on a processor whose highest level is
// `supported`. A level above it, or any text but a level's exact name, is refused: the run
// must not go on at another level than the one asked for.
CpuLevelRequest cpuLevelRequest(const char* value, CpuLevel supported);

// Reads ORLIVANE_CPU_LEVEL on the first call, and limits the kernels to the level it names
// when accepted; later calls give the first call's request and change nothing. Only the
// front doors that promise it call this (orlivane-batch, the Python module, the tests): the
// library never reads the environment by itself, so the program Orlivane does not.
const CpuLevelRequest& applyCpuLevelFromEnvironment();

// applyCpuLevelFromEnvironment for a program's start: false after writing "PROGRAM: " and
// the refusal to `err` when the variable was refused.
bool applyCpuLevelFromEnvironment(const char* program, std::FILE* err);

}  // namespace orlivane

#endif
