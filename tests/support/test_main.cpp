#include <gtest/gtest.h>

#include <cstdio>

#include "orlivane/cpu_level.h"

// Every test program's main: ORLIVANE_CPU_LEVEL runs the whole suite at one level, as it
// does orlivane-batch, and a level the processor lacks stops the run before any test.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!orlivane::applyCpuLevelFromEnvironment("orlivane tests", stderr)) return 2;
    return RUN_ALL_TESTS();
}
