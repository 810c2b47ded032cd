#ifndef ORLIVANE_TEST_CPU_LEVELS_H
#define ORLIVANE_TEST_CPU_LEVELS_H

#include <gtest/gtest.h>

#include <ostream>

#include "orlivane/cpu_level.h"

namespace orlivane {
// Test names and messages show the level's name.
inline void PrintTo(CpuLevel level, std::ostream* os) { *os << cpuLevelName(level); }
}  // namespace orlivane

namespace orlivane::test {

// The level a test program runs at outside the per-level suites: the one ORLIVANE_CPU_LEVEL
// forced (test_main.cpp applies it), else the highest this processor supports.
inline CpuLevel defaultCpuLevel() {
    const CpuLevelRequest& forced = applyCpuLevelFromEnvironment();
    return forced.accepted ? forced.level : supportedCpuLevel();
}

// A test run once per level this processor supports, the level in its name
// (Cpu/Suite.Test/avx2): each run limits the kernels to its level. Where ORLIVANE_CPU_LEVEL
// forced a level, the runs at the other levels are skipped: the whole run replays a report
// at that level, and the names ctest found stay the same.
class PerCpuLevel : public ::testing::TestWithParam<CpuLevel> {
protected:
    void SetUp() override {
        const CpuLevelRequest& forced = applyCpuLevelFromEnvironment();
        if (forced.accepted && GetParam() != forced.level)
            GTEST_SKIP() << kCpuLevelVariable << "=" << cpuLevelName(forced.level);
        limitCpuLevel(GetParam());
    }
    void TearDown() override { limitCpuLevel(defaultCpuLevel()); }
};

inline std::string cpuLevelTestName(const ::testing::TestParamInfo<CpuLevel>& info) { return cpuLevelName(info.param); }

}  // namespace orlivane::test

#define ORLIVANE_FOR_EACH_CPU_LEVEL(Suite)                                                      \
    INSTANTIATE_TEST_SUITE_P(Cpu, Suite, ::testing::ValuesIn(::orlivane::supportedCpuLevels()), \
                             ::orlivane::test::cpuLevelTestName)

#endif
