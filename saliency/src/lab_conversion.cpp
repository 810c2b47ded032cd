#include <array>

#include "lab_math.h"
#include "orlivane/saliency_detector.h"

namespace orlivane {

namespace lab {

namespace {
// Read through a volatile pointer so that no call can be folded at compile time.
double (*volatile powFunction)(double, double) = &::pow;
}  // namespace

double libraryPow(double base, double exponent) { return powFunction(base, exponent); }

}  // namespace lab

namespace {

// The sRGB curve depends on the channel byte alone: 256 values, the same doubles as computed
// per pixel.
const std::array<double, 256>& linearTable() {
    static const std::array<double, 256> table = [] {
        std::array<double, 256> t{};
        for (unsigned i = 0; i < 256; ++i) t[i] = lab::linearChannel(i);
        return t;
    }();
    return table;
}

}  // namespace

void SaliencyDetector::convertToLab(const PixelBuffer& pixels, ChannelPlane& L, ChannelPlane& a,
                                    ChannelPlane& b) {
    const std::size_t n = pixels.size();
    L.resize(n);
    a.resize(n);
    b.resize(n);
    const std::array<double, 256>& lin = linearTable();
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t p = pixels[i];
        const lab::Xyz xyz = lab::xyzOfLinear(lin[(p >> 16) & 0xFF], lin[(p >> 8) & 0xFF], lin[p & 0xFF]);
        const lab::Lab v = lab::labOfF(lab::labFunction(xyz.x), lab::labFunction(xyz.y),
                                       lab::labFunction(xyz.z));
        L[i] = v.l;
        a[i] = v.a;
        b[i] = v.b;
    }
}

}  // namespace orlivane
