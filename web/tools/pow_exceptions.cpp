// Prints two C++ initialisers for the WebAssembly build's pow, glibc's results where they
// are not the correctly rounded ones: ORLIVANE_CHANNEL_POWERS, the 256 channel bytes' sRGB
// powers pow(x, 2.4) as {bits of x, bits of the power}; and ORLIVANE_CUBE_ROOTS, every
// L*a*b* cube root pow(t, 0.3333333333333333) over the X, Y and Z of all 2^24 colours that
// glibc rounds otherwise than correctly, as the bits of t, in order, with bit 63 (the sign,
// t being positive) set where glibc's result is the correctly rounded one plus an ulp and
// clear where it is one less: glibc's pow is within an ulp of it everywhere (checked).
// Run on the build machine, with glibc; about 8 s on 16 cores.
#include <omp.h>
#include <quadmath.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lab_math.h"

namespace orlivane::lab {
double libraryPow(double base, double exponent) { return std::pow(base, exponent); }
}  // namespace orlivane::lab

using namespace orlivane::lab;

namespace {

double correctlyRounded(double base, double exponent) {
    return static_cast<double>(powq(static_cast<__float128>(base), static_cast<__float128>(exponent)));
}

std::uint64_t bitsOf(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

}  // namespace

int main() {
    double linear[256];
    for (int i = 0; i < 256; ++i) {
        linear[i] = linearChannel(static_cast<unsigned>(i));
        const double c = i * kByteScale;
        if (c > kCurveThreshold) {
            const double x = (c + kCurveOffset) * kCurveScale;
            std::printf("%s{0x%016llxull, 0x%016llxull}, \\\n", i == 11 ? "#define ORLIVANE_CHANNEL_POWERS \\\n" : "",
                        static_cast<unsigned long long>(bitsOf(x)),
                        static_cast<unsigned long long>(bitsOf(std::pow(x, kCurveExponent))));
        }
    }
    std::vector<std::vector<double>> found(static_cast<std::size_t>(omp_get_max_threads()));
#pragma omp parallel for schedule(dynamic)
    for (int r = 0; r < 256; ++r) {
        std::vector<double>& mine = found[static_cast<std::size_t>(omp_get_thread_num())];
        for (int g = 0; g < 256; ++g)
            for (int b = 0; b < 256; ++b) {
                const Xyz v = xyzOfLinear(linear[r], linear[g], linear[b]);
                for (const double t : {v.x, v.y, v.z})
                    if (t > kLabThreshold && std::pow(t, kCubeRootExponent) != correctlyRounded(t, kCubeRootExponent))
                        mine.push_back(t);
            }
    }
    std::vector<double> all;
    for (const auto& v : found) all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    std::printf("\n#define ORLIVANE_CUBE_ROOTS \\\n");
    for (const double t : all) {
        const double glibc = std::pow(t, kCubeRootExponent), correct = correctlyRounded(t, kCubeRootExponent);
        const bool above = glibc == std::nextafter(correct, 2.0);
        if (!above && glibc != std::nextafter(correct, 0.0)) {
            std::fprintf(stderr, "glibc's cube root of %a is more than an ulp off\n", t);
            return 1;
        }
        std::printf("0x%016llxull, \\\n", static_cast<unsigned long long>(bitsOf(t) | (above ? 1ull << 63 : 0)));
    }
    std::printf("\n");
    std::fprintf(stderr, "%zu cube roots where glibc's pow is not correctly rounded\n", all.size());
    return 0;
}
