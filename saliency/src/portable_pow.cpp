// glibc's pow for the two exponents the conversion uses, where the C library is another (the
// WebAssembly build's, whose pow differs in last bits and whose powl is that same pow): the
// 256 channel powers, and the cube roots glibc does not round correctly (some 42 000 of the
// 50 million the colours give), from a table of glibc's own results made at build time by
// web/tools/pow_exceptions; every other cube root correctly rounded, from quad precision.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "lab_math.h"

static_assert(LDBL_MANT_DIG >= 113, "the correctly rounded cube root needs quad precision");

namespace orlivane::lab {

namespace {

struct Exception {
    int kind;  // 0: the power 2.4; 1: the cube root
    std::uint64_t t, power;
};

constexpr Exception kExceptions[] = {
#include ORLIVANE_POW_EXCEPTIONS
};

// t^y for y = 0.3333333333333333 = (1 - 2^-54) / 3 exactly: cbrt(t) times t^(-2^-54/3), the
// cube root by Newton's steps in quad precision from the double one, the second factor
// 1 + c + c^2/2 with c = -2^-54 ln t / 3 (|c| < 2^-53, so ln t's last-bit error moves the
// result by less than 2^-105). Rounded once to double: correct unless within 2^-50 ulp of a
// midpoint, which no colour's X, Y or Z comes near.
double cubeRoot(double t) {
    const long double x = t;
    long double y = std::cbrt(t);
    for (int step = 0; step < 2; ++step) y -= (y * y * y - x) / (3 * y * y);
    const long double c = -std::ldexp(1.0L, -54) / 3 * static_cast<long double>(std::log(t));
    return static_cast<double>(y * (1 + c + c * c / 2));
}

}  // namespace

double portablePow(double base, double exponent) {
    const int kind = exponent == kCubeRootExponent ? 1 : 0;
    std::uint64_t bits;
    std::memcpy(&bits, &base, sizeof bits);
    const Exception* at = std::lower_bound(std::begin(kExceptions), std::end(kExceptions), Exception{kind, bits, 0},
                                           [](const Exception& a, const Exception& b) {
                                               return a.kind != b.kind ? a.kind < b.kind : a.t < b.t;
                                           });
    if (at != std::end(kExceptions) && at->kind == kind && at->t == bits) {
        double power;
        std::memcpy(&power, &at->power, sizeof power);
        return power;
    }
    return kind == 1 ? cubeRoot(base) : std::pow(base, exponent);  // no other base comes here
}

}  // namespace orlivane::lab
