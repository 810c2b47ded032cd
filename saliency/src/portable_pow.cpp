// glibc's pow for the two exponents the conversion uses, where the C library is another (the
// WebAssembly build's, whose pow differs in last bits and whose powl is that same pow): the
// channel powers, and which way glibc misrounds the cube roots it does not round correctly
// (some 42 000 of the 50 million the colours give), from tables made at build time by
// web/tools/pow_exceptions; every other cube root correctly rounded.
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

#include ORLIVANE_POW_EXCEPTIONS

struct ChannelPower {
    std::uint64_t x, power;
};
// glibc's pow(x, 2.4) of every channel byte's x, by x.
constexpr ChannelPower kChannelPowers[] = {ORLIVANE_CHANNEL_POWERS};
// The t whose cube root glibc does not round correctly, in order, bit 63 set where its result
// is an ulp above the correct one (else an ulp below).
constexpr std::uint64_t kCubeRoots[] = {ORLIVANE_CUBE_ROOTS};
constexpr std::uint64_t kAbove = std::uint64_t{1} << 63;

// t^y for y = 0.3333333333333333 = (1 - 2^-54) / 3 exactly: cbrt(t) times t^(-2^-54/3).
// In quad precision: the cube root by Newton's steps from the double one, the second factor
// 1 + c + c^2/2 with c = -2^-54 ln t / 3 (|c| < 2^-53, so ln t's last-bit error moves the
// result by less than 2^-105). Rounded once to double: correct unless within 2^-50 ulp of a
// midpoint, which no colour's X, Y or Z comes near. Slow (soft-float quad): the fallback.
double quadCubeRoot(double t) {
    const long double x = t;
    long double y = std::cbrt(t);
    for (int step = 0; step < 2; ++step) y -= (y * y * y - x) / (3 * y * y);
    const long double c = -std::ldexp(1.0L, -54) / 3 * static_cast<long double>(std::log(t));
    return static_cast<double>(y * (1 + c + c * c / 2));
}

// a * b = p + e exactly (Dekker's product, Veltkamp's split: no fused multiply-add needed).
void exactProduct(double a, double b, double& p, double& e) {
    constexpr double kSplit = 134217729.0;  // 2^27 + 1
    const double ca = kSplit * a, cb = kSplit * b;
    const double ah = ca - (ca - a), al = a - ah, bh = cb - (cb - b), bl = b - bh;
    p = a * b;
    e = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
}

// The same value in doubles: y0 = cbrt(t), then the tail of one Newton step (from the exact
// residual t - y0^3) and of the factor, to about 2^-100 of y0; y0 plus the tail rounds to
// t^y but within 2^-40 ulp of a midpoint, which goes to quadCubeRoot.
double cubeRoot(double t) {
    const double y0 = std::cbrt(t);
    double p2, e2, p3, e3;
    exactProduct(y0, y0, p2, e2);
    exactProduct(y0, p2, p3, e3);
    const double residual = (t - p3) - (e3 + y0 * e2);  // t - p3 is exact: the two are close
    const double tail = residual / (3 * p2) + y0 * (-0x1p-54 / 3 * std::log(t));
    const double rounded = y0 + tail;
    const double left = (y0 - rounded) + tail;  // what rounding dropped, exactly
    const double half = (std::nextafter(rounded, 2 * rounded) - rounded) / 2;
    if (std::fabs(std::fabs(left) - half) < half * 0x1p-39) return quadCubeRoot(t);
    return rounded;
}

// A bit per hash of the misrounded t, set for each: most cube roots are rounded correctly,
// and one look here spares them the search of the whole table, a large share of a map of
// many colours without it (bench/README.md).
class MisroundedFilter {
public:
    MisroundedFilter() {
        for (const std::uint64_t entry : kCubeRoots) {
            const std::uint32_t slot = slotOf(entry & ~kAbove);
            bits_[slot >> 6] |= std::uint64_t{1} << (slot & 63);
        }
    }
    bool mayHold(std::uint64_t t) const {
        const std::uint32_t slot = slotOf(t);
        return (bits_[slot >> 6] >> (slot & 63)) & 1;
    }

private:
    static constexpr int kBits = 18;  // 32 KiB, about one bit in six set
    static std::uint32_t slotOf(std::uint64_t t) {
        return static_cast<std::uint32_t>((t * 0x9E3779B97F4A7C15u) >> (64 - kBits));
    }
    std::uint64_t bits_[(std::size_t{1} << kBits) / 64] = {};
};

}  // namespace

double portablePow(double base, double exponent) {
    std::uint64_t bits;
    std::memcpy(&bits, &base, sizeof bits);
    if (exponent != kCubeRootExponent) {
        const ChannelPower* at = std::lower_bound(std::begin(kChannelPowers), std::end(kChannelPowers), bits,
                                                  [](const ChannelPower& c, std::uint64_t x) { return c.x < x; });
        if (at == std::end(kChannelPowers) || at->x != bits) return std::pow(base, exponent);  // no colour's
        double power;
        std::memcpy(&power, &at->power, sizeof power);
        return power;
    }
    const double root = cubeRoot(base);
    static const MisroundedFilter filter;
    if (!filter.mayHold(bits)) return root;
    const std::uint64_t* at =
        std::lower_bound(std::begin(kCubeRoots), std::end(kCubeRoots), bits,
                         [](std::uint64_t entry, std::uint64_t t) { return (entry & ~kAbove) < t; });
    if (at == std::end(kCubeRoots) || (*at & ~kAbove) != bits) return root;
    return std::nextafter(root, (*at & kAbove) != 0 ? 2.0 : 0.0);
}

}  // namespace orlivane::lab
