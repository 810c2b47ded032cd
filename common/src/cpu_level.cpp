/*
 * Finds once which vector kernels the processor can run, and lets a process-wide cap lower the
 * answer. Detection runs on the first query and its result is kept; cpuLevel() takes the lesser of
 * it and the cap on every call, so a changed cap takes effect without detecting again.
 */
#include "orlivane/cpu_level.h"

#include <atomic>

namespace orlivane {

namespace {

CpuLevel detect() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("ssse3")) return CpuLevel::Scalar;
    // Every AVX2 processor has POPCNT; the AVX2 kernels count on it.
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("popcnt")) return CpuLevel::Ssse3;
    if (!__builtin_cpu_supports("fma")) return CpuLevel::Avx2;
    return CpuLevel::Avx2Fma;
#else
    return CpuLevel::Scalar;  // no vector kernels are written for other architectures
#endif
}

std::atomic<int>& limit() {
    static std::atomic<int> value{static_cast<int>(CpuLevel::Avx2Fma)};
    return value;
}

}  // namespace

CpuLevel supportedCpuLevel() {
    static const CpuLevel level = detect();
    return level;
}

CpuLevel cpuLevel() {
    // The comparison relies on the levels ascending from Scalar: a cap of Ssse3 on an Avx2Fma
    // machine gives Ssse3, while a cap above the hardware leaves the hardware's level.
    const int supported = static_cast<int>(supportedCpuLevel());
    const int limited = limit().load(std::memory_order_relaxed);
    return static_cast<CpuLevel>(limited < supported ? limited : supported);
}

void limitCpuLevel(CpuLevel level) { limit().store(static_cast<int>(level), std::memory_order_relaxed); }

std::vector<CpuLevel> supportedCpuLevels() {
    std::vector<CpuLevel> levels;
    for (int l = 0; l <= static_cast<int>(supportedCpuLevel()); ++l) levels.push_back(static_cast<CpuLevel>(l));
    return levels;
}

const char* cpuLevelName(CpuLevel level) {
    switch (level) {
        case CpuLevel::Scalar: return "scalar";
        case CpuLevel::Ssse3: return "ssse3";
        case CpuLevel::Avx2: return "avx2";
        case CpuLevel::Avx2Fma: return "avx2fma";
    }
    return "unknown";
}

}  // namespace orlivane
