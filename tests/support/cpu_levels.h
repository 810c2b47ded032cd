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

// A test run once per instruction-set level this processor supports, the level in its name
// (Cpu/Suite.Test/avx2): each run limits the kernels to its level.
class PerCpuLevel : public ::testing::TestWithParam<CpuLevel> {
protected:
    void SetUp() override { limitCpuLevel(GetParam()); }
    void TearDown() override { limitCpuLevel(supportedCpuLevel()); }
};

inline std::string cpuLevelTestName(const ::testing::TestParamInfo<CpuLevel>& info) {
    return cpuLevelName(info.param);
}

}  // namespace orlivane::test

#define ORLIVANE_FOR_EACH_CPU_LEVEL(Suite)                                                                     \
    INSTANTIATE_TEST_SUITE_P(Cpu, Suite, ::testing::ValuesIn(::orlivane::supportedCpuLevels()),              \
                             ::orlivane::test::cpuLevelTestName)

#endif
