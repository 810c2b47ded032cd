/*
 * Checks that the labFunctions kernel gives the same bits as the scalar reference at each CPU
 * level. One test covers all 24-bit colours: threads take blocks of colours from a shared counter,
 * form X, Y and Z, keep the values above the threshold and compare the kernel's results with the
 * library's pow. The other takes a few chosen values on both sides of the threshold.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "cpu_levels.h"
#include "kernel_table.h"
#include "lab_math.h"

namespace orlivane {
namespace {

// The values t that reach the power: X, Y and Z of colours, as the conversion forms them.
void xyzOfColour(const double* linear, std::uint32_t colour, double out[3]) {
    // The colour is packed as 0xRRGGBB: 0x0080FF reads entries 0, 128 and 255 of the table.
    const lab::Xyz v =
        lab::xyzOfLinear(linear[(colour >> 16) & 0xFF], linear[(colour >> 8) & 0xFF], linear[colour & 0xFF]);
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

// Comparing bits is stricter than ==, which takes 0.0 and -0.0 as equal.
std::uint64_t bitsOf(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// At Avx2Fma the vector cube root, below it the library's pow: the same doubles either way.
class CubeRootAtLevel : public test::PerCpuLevel {};
ORLIVANE_FOR_EACH_CPU_LEVEL(CubeRootAtLevel);

TEST_P(CubeRootAtLevel, EqualsLibraryPowOnEveryColour) {
    double linear[256];
    for (unsigned i = 0; i < 256; ++i) linear[i] = lab::linearChannel(i);
    // hardware_concurrency may return 0 when the count is unknown; at least two workers run in any
    // case.
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    std::atomic<std::uint64_t> checked{0}, differences{0};
    std::atomic<std::uint32_t> nextBlock{0};
    // 16384 colours, which divides 2^24 into exactly 1024 blocks, so no block runs past the last
    // colour.
    constexpr std::uint32_t kBlock = 1u << 14;
    auto worker = [&] {
        std::vector<double> t, f;
        std::uint64_t localChecked = 0, localDiff = 0;
        for (;;) {
            // The atomic add hands each block to one thread only.
            const std::uint32_t start = nextBlock.fetch_add(kBlock);
            if (start >= (1u << 24)) break;
            t.clear();
            for (std::uint32_t c = start; c < start + kBlock; ++c) {
                double v[3];
                xyzOfColour(linear, c, v);
                for (double x : v)
                    if (x > lab::kLabThreshold) t.push_back(x);
            }
            f.assign(t.size(), 0.0);
            kernels::currentKernels().labFunctions(t.data(), f.data(), t.size());
            for (std::size_t i = 0; i < t.size(); ++i) {
                ++localChecked;
                if (bitsOf(f[i]) != bitsOf(lab::libraryPow(t[i], lab::kCubeRootExponent))) ++localDiff;
            }
        }
        // Counts are kept per thread and added once at the end, so the workers do not contend for
        // the totals.
        checked += localChecked;
        differences += localDiff;
    };
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < threads; ++i) pool.emplace_back(worker);
    for (auto& th : pool) th.join();
    // Three values for each of 2^24 colours make 50,331,648 at most; the floor shows that the
    // threshold filter left the bulk of them to compare.
    EXPECT_GT(checked.load(), 40'000'000u);
    EXPECT_EQ(differences.load(), 0u);
}

TEST_P(CubeRootAtLevel, LinearSegmentAndThreshold) {
    // At and below the threshold the linear segment, exactly; just above it, the power.
    const double below = std::nextafter(lab::kLabThreshold, 0.0);
    const double above = std::nextafter(lab::kLabThreshold, 1.0);
    // Both branches are mixed in one call, so a kernel working on several values at once has to
    // choose for each.
    std::vector<double> t = {0.0, below, lab::kLabThreshold, above, 1e-300, 0.5, 1.0, 1.00007};
    std::vector<double> f(t.size());
    kernels::currentKernels().labFunctions(t.data(), f.data(), t.size());
    for (std::size_t i = 0; i < t.size(); ++i) EXPECT_EQ(bitsOf(f[i]), bitsOf(lab::labFunction(t[i]))) << t[i];
}

}  // namespace
}  // namespace orlivane
