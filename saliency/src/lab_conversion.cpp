#include <algorithm>
#include <array>

#include "lab_function.h"
#include "lab_math.h"
#include "orlivane/saliency_detector.h"
#include "saliency_kernels.h"

namespace orlivane {

namespace lab {

namespace {
// Read through a volatile pointer so that no call can be folded at compile time.
double (*volatile powFunction)(double, double) = &::pow;
}  // namespace

double libraryPow(double base, double exponent) { return powFunction(base, exponent); }

}  // namespace lab

// The sRGB curve depends on the channel byte alone: 256 values, the same doubles as computed
// per pixel.
const double* lab::linearTable() {
    static const std::array<double, 256> table = [] {
        std::array<double, 256> t{};
        for (unsigned i = 0; i < 256; ++i) t[i] = lab::linearChannel(i);
        return t;
    }();
    return table.data();
}

void kernels::convertToLab(const std::uint32_t* pixels, std::size_t n, double* L, double* a, double* b) {
    if (lab::convertToLabVector(pixels, n, L, a, b)) return;
    const double* lin = lab::linearTable();
    // Blocks of pixels: X, Y and Z of the block side by side, so that the L*a*b* function
    // runs over one array of 3 x block values.
    constexpr std::size_t kBlock = 512;
    double t[3 * kBlock];
    double f[3 * kBlock];
    for (std::size_t start = 0; start < n; start += kBlock) {
        const std::size_t m = std::min(kBlock, n - start);
        for (std::size_t j = 0; j < m; ++j) {
            const std::uint32_t p = pixels[start + j];
            const lab::Xyz xyz = lab::xyzOfLinear(lin[(p >> 16) & 0xFF], lin[(p >> 8) & 0xFF], lin[p & 0xFF]);
            t[j] = xyz.x;
            t[m + j] = xyz.y;
            t[2 * m + j] = xyz.z;
        }
        lab::labFunctionBlock(t, f, 3 * m);
        for (std::size_t j = 0; j < m; ++j) {
            const lab::Lab v = lab::labOfF(f[j], f[m + j], f[2 * m + j]);
            L[start + j] = v.l;
            a[start + j] = v.a;
            b[start + j] = v.b;
        }
    }
}

void SaliencyDetector::convertToLab(const PixelBuffer& pixels, ChannelPlane& L, ChannelPlane& a,
                                    ChannelPlane& b) {
    const std::size_t n = pixels.size();
    L.resize(n);
    a.resize(n);
    b.resize(n);
    kernels::convertToLab(pixels.data(), n, L.data(), a.data(), b.data());
}

}  // namespace orlivane
