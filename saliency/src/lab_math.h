#ifndef ORLIVANE_LAB_MATH_H
#define ORLIVANE_LAB_MATH_H

// Every result depends on each rounding in its order: no reassociation, no approximation.
#if defined(__FAST_MATH__)
#error "the saliency kernels keep every rounding: build them without fast math"
#endif

#include <cmath>
#include <cstdint>

namespace orlivane::lab {

// Every constant and grouping below is part of the result: changing one changes last bits.
inline constexpr double kByteScale = 0.00392156862745098;  // 1/255
inline constexpr double kCurveThreshold = 0.04045;
inline constexpr double kCurveOffset = 0.055;
inline constexpr double kCurveScale = 0.9478672985781991;  // 1/1.055
inline constexpr double kCurveExponent = 2.4;
inline constexpr double kLinearSlope = 0.07739938080495357;  // 1/12.92
inline constexpr double kWhiteXScale = 1.0521265581994328;   // 1/0.950456
inline constexpr double kWhiteZScale = 0.9184811261313391;   // 1/1.088754
inline constexpr double kLabThreshold = 0.008856;
inline constexpr double kCubeRootExponent = 0.3333333333333333;
inline constexpr double kLabSlope = 903.3;
inline constexpr double kLabScale = 0.008620689655172414;  // 1/116

// The library's pow, called at run time: the compiler would fold constant arguments with
// correct rounding, which differs from the library in a few last bits.
double libraryPow(double base, double exponent);

// The linear values of the 256 channel bytes (linearChannel of each, computed once).
const double* linearTable();

// Linear value of one sRGB channel byte.
inline double linearChannel(unsigned byte) {
    const double c = byte * kByteScale;
    return c > kCurveThreshold ? libraryPow((c + kCurveOffset) * kCurveScale, kCurveExponent) : c * kLinearSlope;
}

struct Xyz {
    double x, y, z;
};

inline Xyz xyzOfLinear(double rl, double gl, double bl) {
    return {((gl * 0.3575761 + bl * 0.1804375) + rl * 0.4124564) * kWhiteXScale,
            (bl * 0.072175 + rl * 0.2126729) + gl * 0.7151522,
            ((rl * 0.0193339 + bl * 0.9503041) + gl * 0.119192) * kWhiteZScale};
}

// The linear segment of the L*a*b* function, for t at or below the threshold.
inline double labLinear(double t) { return (t * kLabSlope + 16) * kLabScale; }

inline double labFunction(double t) { return t > kLabThreshold ? libraryPow(t, kCubeRootExponent) : labLinear(t); }

struct Lab {
    double l, a, b;
};

inline Lab labOfF(double fx, double fy, double fz) { return {fy * 116 - 16, (fx - fy) * 500, (fy - fz) * 200}; }

}  // namespace orlivane::lab

#endif
