/*
 * Settles which instruction level the process works at: the lower of what the processor supports,
 * detected once, and a process-wide limit that starts at the top. An environment variable can set
 * that limit by name. Its value is first parsed into a request, which either lowers the limit or
 * carries a refusal text for the caller to print. The levels are compared by their enumeration
 * values, so those must rise with capability.
 */
#include "orlivane/cpu_level.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace orlivane {

namespace {

// Lowest first: namesUpTo stops at the first level above its bound, so a level out of order would
// cut its list short.
constexpr CpuLevel kLevels[] = {CpuLevel::Scalar, CpuLevel::Ssse3, CpuLevel::Avx2, CpuLevel::Avx2Fma};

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

std::string namesUpTo(CpuLevel highest) {
    std::string names;
    for (const CpuLevel l : kLevels) {
        if (l > highest) break;
        if (!names.empty()) names += ", ";
        names += cpuLevelName(l);
    }
    return names;
}

}  // namespace

CpuLevel supportedCpuLevel() {
    static const CpuLevel level = detect();
    return level;
}

CpuLevel cpuLevel() {
    const int supported = static_cast<int>(supportedCpuLevel());
    const int limited = limit().load(std::memory_order_relaxed);
    // A limit above the processor's level has no effect: limited to Avx2Fma on an Ssse3 machine,
    // this gives Ssse3.
    return static_cast<CpuLevel>(limited < supported ? limited : supported);
}

void limitCpuLevel(CpuLevel level) { limit().store(static_cast<int>(level), std::memory_order_relaxed); }

std::vector<CpuLevel> supportedCpuLevels() {
    std::vector<CpuLevel> levels;
    for (const CpuLevel l : kLevels)
        if (l <= supportedCpuLevel()) levels.push_back(l);
    return levels;
}

const char* cpuLevelName(CpuLevel level) {
    switch (level) {
        case CpuLevel::Scalar:
            return "scalar";
        case CpuLevel::Ssse3:
            return "ssse3";
        case CpuLevel::Avx2:
            return "avx2";
        case CpuLevel::Avx2Fma:
            return "avx2fma";
    }
    return "unknown";
}

CpuLevelRequest cpuLevelRequest(const char* value, CpuLevel supported) {
    CpuLevelRequest request;
    if (value == nullptr || *value == '\0') return request;  // unset, or cleared with ORLIVANE_CPU_LEVEL=
    request.present = true;
    const std::string shown = std::string(kCpuLevelVariable) + "=" + value;
    for (const CpuLevel l : kLevels) {
        if (std::strcmp(value, cpuLevelName(l)) != 0) continue;
        // Set before the support check, so a refused request still tells which level was asked
        // for. With "avx2" on an Ssse3 processor, accepted is not set and the refusal ends in "it
        // supports scalar, ssse3".
        request.level = l;
        if (l <= supported) request.accepted = true;
        else
            request.refusal =
                shown + ": this processor has no " + value + " instructions; it supports " + namesUpTo(supported);
        return request;
    }
    request.refusal =
        shown + ": not a level (" + namesUpTo(CpuLevel::Avx2Fma) + "); this processor supports " + namesUpTo(supported);
    return request;
}

const CpuLevelRequest& applyCpuLevelFromEnvironment() {
    // Runs on the first call only: later changes to the variable go unseen, and a limit set by
    // limitCpuLevel since then is not overwritten.
    static const CpuLevelRequest request = [] {
        CpuLevelRequest r = cpuLevelRequest(std::getenv(kCpuLevelVariable), supportedCpuLevel());
        if (r.accepted) limitCpuLevel(r.level);
        return r;
    }();
    return request;
}

bool applyCpuLevelFromEnvironment(const char* program, std::FILE* err) {
    const CpuLevelRequest& request = applyCpuLevelFromEnvironment();
    // An unset or empty variable has no refusal either, so it counts as success.
    if (request.refusal.empty()) return true;
    std::fprintf(err, "%s: %s\n", program, request.refusal.c_str());
    return false;
}

}  // namespace orlivane
