// The L*a*b* conversion's kernels: the scalar formulas in blocks, and on x86-64 with AVX2
// and FMA the same values four pixels a vector, with a vector cube root that gives pow's bits.
#include <algorithm>
#include <cstdint>

#include "kernel_table.h"
#include "lab_math.h"

#ifdef ORLIVANE_X86_VARIANTS
#include <immintrin.h>
#endif

namespace orlivane::kernels::variants {

using namespace lab;

#ifdef ORLIVANE_X86_VARIANTS
namespace {

// pow(t, y) for y = 0.3333333333333333, which is exactly (1 - 2^-54) / 3, so
//   t^y = cbrt(t) * t^(-2^-54/3) = cbrt(t')  with  t' = t - 2^-54 * t * ln t
// to about 2^-105 relative. An error d in ln t moves the result by at most d/6 ulp, so ln t
// is needed only to about 1e-3 in that correction.
// Method, on K groups of four values in lockstep (their long dependency chains overlap):
//  1. r ~ t^(-1/3) from the bits of t (about 4% off), then two division-free refinements
//     r += r * h * (1/3 + 2h/9 + 14h^2/81), h = 1 - t r^3, the second without its h^2 term
//     (errors 2e-4, then 4e-11);
//  2. a = t r^2 ~ cbrt(t); the residual t' - a^3 formed almost exactly with fused
//     multiply-adds (a^3 as a double-double), and a last Newton step a + residual * r^2 / 3,
//     whose sum is kept as a rounded value plus its exact rounding error: the rounded value
//     plus that error is then within about 2e-4 ulp of t^y.
//  3. The rounded value is pow's result unless t^y lies near a rounding midpoint, where the
//     library itself may round either way (it is not correctly rounded; on these values it
//     misrounds only within 0.0084 ulp of a midpoint): within 0.02 ulp of a midpoint, in
//     the spacing of doubles on that side, the library's pow is called instead, so the
//     result always equals the library's.

#define ORLIVANE_EACH _Pragma("GCC unroll 8") for (int k = 0; k < K; ++k)

template <int K>
__attribute__((target("avx2,fma"), always_inline)) inline int labFunctionGroups(const double* t, double* f) {
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d c1 = _mm256_set1_pd(1.0 / 3.0);
    const __m256d c2 = _mm256_set1_pd(2.0 / 9.0);
    const __m256d c3 = _mm256_set1_pd(14.0 / 81.0);
    const __m256i mantissaMask = _mm256_set1_epi64x(0x000FFFFFFFFFFFFFLL);
    __m256d x[K], onCurve[K], tv[K], r[K], h[K], a[K], lnScaled[K], res[K], rounded[K], err[K];
    __m256i bits[K];
    ORLIVANE_EACH {
        x[k] = _mm256_loadu_pd(t + 4 * k);
        onCurve[k] = _mm256_cmp_pd(x[k], _mm256_set1_pd(kLabThreshold), _CMP_GT_OQ);
        tv[k] = _mm256_blendv_pd(one, x[k], onCurve[k]);  // lanes off the curve compute 1.0
        bits[k] = _mm256_castpd_si256(tv[k]);
    }
    // 1. First estimate: high word K - hi/3 (hi/3 as hi * (2^32 + 2)/3 >> 32, exact for
    // hi < 2^31), low word 0; then two refinements, the second one term shorter (from 2e-4
    // the h^2 term is below 1e-10 and the final step squares what is left).
    ORLIVANE_EACH {
        const __m256i hi = _mm256_srli_epi64(bits[k], 32);
        const __m256i third = _mm256_srli_epi64(_mm256_mul_epu32(hi, _mm256_set1_epi64x(0x55555556)), 32);
        r[k] = _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_sub_epi64(_mm256_set1_epi64x(0x553EF0FF), third), 32));
    }
    ORLIVANE_EACH h[k] = _mm256_fnmadd_pd(tv[k], _mm256_mul_pd(_mm256_mul_pd(r[k], r[k]), r[k]), one);
    ORLIVANE_EACH {
        const __m256d poly = _mm256_fmadd_pd(h[k], _mm256_fmadd_pd(h[k], c3, c2), c1);
        r[k] = _mm256_fmadd_pd(_mm256_mul_pd(r[k], h[k]), poly, r[k]);
    }
    ORLIVANE_EACH h[k] = _mm256_fnmadd_pd(tv[k], _mm256_mul_pd(_mm256_mul_pd(r[k], r[k]), r[k]), one);
    ORLIVANE_EACH r[k] = _mm256_fmadd_pd(_mm256_mul_pd(r[k], h[k]), _mm256_fmadd_pd(h[k], c2, c1), r[k]);
    ORLIVANE_EACH a[k] = _mm256_mul_pd(tv[k], _mm256_mul_pd(r[k], r[k]));
    // -2^-54 ln t, as -2^-54 (e ln 2 + ln m) with m in [1, 2) and a cubic in m fitted to
    // ln m (error below 5.1e-4); the power-of-two scale is folded into the constants. The
    // exponent e becomes a double by way of the bits of 2^52 + e + 1023.
    constexpr double kShift = -0x1p-54;
    ORLIVANE_EACH {
        const __m256d m = _mm256_castsi256_pd(
            _mm256_or_si256(_mm256_and_si256(bits[k], mantissaMask), _mm256_set1_epi64x(0x3FF0000000000000LL)));
        const __m256d biased = _mm256_castsi256_pd(
            _mm256_or_si256(_mm256_srli_epi64(bits[k], 52), _mm256_set1_epi64x(0x4330000000000000LL)));
        const __m256d e = _mm256_sub_pd(biased, _mm256_set1_pd(0x1p52 + 1023));
        __m256d p = _mm256_fmadd_pd(m, _mm256_set1_pd(kShift * 0.10774685604382409),
                                    _mm256_set1_pd(kShift * -0.720358864377572));
        p = _mm256_fmadd_pd(m, p, _mm256_set1_pd(kShift * 2.0998742803438954));
        p = _mm256_fmadd_pd(m, p, _mm256_set1_pd(kShift * -1.486759550372471));
        lnScaled[k] = _mm256_fmadd_pd(e, _mm256_set1_pd(kShift * 0.6931471805599453), p);
    }
    // 2. Residual t' - a^3, a^3 = p + pl + a2l * a exactly but for the last product, and
    // t' - t = t * (-2^-54 ln t) added in the same fused operation.
    ORLIVANE_EACH {
        const __m256d a2 = _mm256_mul_pd(a[k], a[k]);
        const __m256d a2l = _mm256_fmsub_pd(a[k], a[k], a2);
        const __m256d p = _mm256_mul_pd(a2, a[k]);
        const __m256d pl = _mm256_fmsub_pd(a2, a[k], p);
        __m256d residual = _mm256_sub_pd(tv[k], p);  // exact: p is within a factor 2 of t
        residual = _mm256_sub_pd(residual, pl);
        residual = _mm256_fnmadd_pd(a2l, a[k], residual);
        res[k] = _mm256_fmadd_pd(tv[k], lnScaled[k], residual);
    }
    ORLIVANE_EACH {
        const __m256d correction = _mm256_mul_pd(_mm256_mul_pd(res[k], _mm256_mul_pd(r[k], r[k])), c1);
        rounded[k] = _mm256_add_pd(a[k], correction);
        err[k] = _mm256_sub_pd(correction, _mm256_sub_pd(rounded[k], a[k]));  // exact
    }
    // 3. Near a midpoint: rounded + err * (0.5 / 0.48), formed exactly and rounded once,
    // is another double exactly when |err| passes 0.48 of the spacing on err's side, so
    // within 0.02 ulp of that side's midpoint; at a power of two, where the spacing below
    // is half the one above, this holds as well. The linear segment elsewhere, multiply
    // then add then multiply, with no fused operation.
    int fallback = 0;
    ORLIVANE_EACH {
        const __m256d nudged = _mm256_fmadd_pd(err[k], _mm256_set1_pd(0.5 / 0.48), rounded[k]);
        const __m256d suspect = _mm256_and_pd(onCurve[k], _mm256_cmp_pd(nudged, rounded[k], _CMP_NEQ_UQ));
        fallback |= _mm256_movemask_pd(suspect) << (4 * k);
        const __m256d linear =
            _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(x[k], _mm256_set1_pd(kLabSlope)), _mm256_set1_pd(16.0)),
                          _mm256_set1_pd(kLabScale));
        _mm256_storeu_pd(f + 4 * k, _mm256_blendv_pd(linear, rounded[k], onCurve[k]));
    }
    return fallback;
}

#undef ORLIVANE_EACH

// The vector pass only notes which values need the library's pow, as one mask per run of
// kRun groups; the calls come after it. A call or a data-dependent branch inside the vector
// loop costs more than the few values that need it. The run length is the one measured
// best (bench/README.md).
constexpr int kRun = 6;

__attribute__((target("avx2,fma"))) void labFunctionAvx2(const double* t, double* f, std::size_t n) {
    constexpr std::size_t kRunValues = 4 * kRun;
    constexpr std::size_t kChunk = 42 * kRunValues;
    std::uint32_t masks[kChunk / 4];
    for (std::size_t start = 0; start < n; start += kChunk) {
        const std::size_t m = std::min(kChunk, n - start);
        const double* in = t + start;
        double* out = f + start;
        std::size_t runs = 0;
        std::size_t i = 0;
        for (; i + kRunValues <= m; i += kRunValues)
            masks[runs++] = static_cast<std::uint32_t>(labFunctionGroups<kRun>(in + i, out + i));
        for (; i < m; i += 4) masks[runs++] = static_cast<std::uint32_t>(labFunctionGroups<1>(in + i, out + i));
        i = 0;
        for (std::size_t k = 0; k < runs; ++k) {
            unsigned lanes = masks[k];
            while (lanes != 0) {
                const std::size_t j = i + static_cast<std::size_t>(__builtin_ctz(lanes));
                out[j] = libraryPow(in[j], kCubeRootExponent);
                lanes &= lanes - 1;
            }
            i += i + kRunValues <= m ? kRunValues : 4;
        }
    }
}

__attribute__((target("avx2,fma"), always_inline)) inline __m256d mul(__m256d u, double c) {
    return _mm256_mul_pd(u, _mm256_set1_pd(c));
}

// The linear values of one channel of four pixels, by plain loads: on the machines measured
// they beat a gather instruction. `shift` selects the channel's byte (x86 is little-endian).
__attribute__((target("avx2,fma"), always_inline)) inline __m256d channel4(const double* lin, const std::uint8_t* bytes,
                                                                           int shift) {
    const int at = shift / 8;
    return _mm256_setr_pd(lin[bytes[at]], lin[bytes[4 + at]], lin[bytes[8 + at]], lin[bytes[12 + at]]);
}

// X, Y and Z of four pixels from the linear-value table, in the scalar formulas' grouping:
// separate multiplies and adds (the build never contracts them into fused operations).
__attribute__((target("avx2,fma"))) inline void xyz4(const double* lin, const std::uint32_t* pixels, double* x,
                                                     double* y, double* z) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(pixels);
    const __m256d rl = channel4(lin, bytes, 16);
    const __m256d gl = channel4(lin, bytes, 8);
    const __m256d bl = channel4(lin, bytes, 0);
    _mm256_storeu_pd(
        x, mul(_mm256_add_pd(_mm256_add_pd(mul(gl, 0.3575761), mul(bl, 0.1804375)), mul(rl, 0.4124564)), kWhiteXScale));
    _mm256_storeu_pd(y, _mm256_add_pd(_mm256_add_pd(mul(bl, 0.072175), mul(rl, 0.2126729)), mul(gl, 0.7151522)));
    _mm256_storeu_pd(
        z, mul(_mm256_add_pd(_mm256_add_pd(mul(rl, 0.0193339), mul(bl, 0.9503041)), mul(gl, 0.119192)), kWhiteZScale));
}

}  // namespace

__attribute__((target("avx2,fma"))) void convertToLabAvx2Fma(const std::uint32_t* pixels, std::size_t n, double* L,
                                                             double* A, double* B) noexcept {
    const double* lin = linearTable();
    constexpr std::size_t kBlock = 512;
    alignas(32) double t[3 * kBlock];
    alignas(32) double f[3 * kBlock];
    for (std::size_t start = 0; start < n; start += kBlock) {
        const std::size_t m = std::min(kBlock, n - start);
        const std::uint32_t* px = pixels + start;
        std::size_t j = 0;
        for (; j + 4 <= m; j += 4) xyz4(lin, px + j, t + j, t + m + j, t + 2 * m + j);
        for (; j < m; ++j) {
            const std::uint32_t p = px[j];
            const Xyz v = xyzOfLinear(lin[(p >> 16) & 0xFF], lin[(p >> 8) & 0xFF], lin[p & 0xFF]);
            t[j] = v.x;
            t[m + j] = v.y;
            t[2 * m + j] = v.z;
        }
        labFunctionsAvx2Fma(t, f, 3 * m);
        double* l = L + start;
        double* a = A + start;
        double* b = B + start;
        j = 0;
        for (; j + 4 <= m; j += 4) {
            const __m256d fx = _mm256_loadu_pd(f + j);
            const __m256d fy = _mm256_loadu_pd(f + m + j);
            const __m256d fz = _mm256_loadu_pd(f + 2 * m + j);
            _mm256_storeu_pd(l + j, _mm256_sub_pd(_mm256_mul_pd(fy, _mm256_set1_pd(116.0)), _mm256_set1_pd(16.0)));
            _mm256_storeu_pd(a + j, _mm256_mul_pd(_mm256_sub_pd(fx, fy), _mm256_set1_pd(500.0)));
            _mm256_storeu_pd(b + j, _mm256_mul_pd(_mm256_sub_pd(fy, fz), _mm256_set1_pd(200.0)));
        }
        for (; j < m; ++j) {
            const Lab v = labOfF(f[j], f[m + j], f[2 * m + j]);
            l[j] = v.l;
            a[j] = v.a;
            b[j] = v.b;
        }
    }
}

void labFunctionsAvx2Fma(const double* t, double* f, std::size_t n) noexcept {
    const std::size_t done = n / 4 * 4;
    labFunctionAvx2(t, f, done);
    for (std::size_t i = done; i < n; ++i) f[i] = labFunction(t[i]);
}
#endif

// The scalar formulas in blocks: X, Y and Z of a block side by side, so that the L*a*b*
// function runs over one array.
void convertToLabScalar(const std::uint32_t* pixels, std::size_t n, double* L, double* a, double* b) noexcept {
    const double* lin = linearTable();
    constexpr std::size_t kBlock = 512;
    double t[3 * kBlock];
    double f[3 * kBlock];
    for (std::size_t start = 0; start < n; start += kBlock) {
        const std::size_t m = std::min(kBlock, n - start);
        for (std::size_t j = 0; j < m; ++j) {
            const std::uint32_t p = pixels[start + j];
            const Xyz xyz = xyzOfLinear(lin[(p >> 16) & 0xFF], lin[(p >> 8) & 0xFF], lin[p & 0xFF]);
            t[j] = xyz.x;
            t[m + j] = xyz.y;
            t[2 * m + j] = xyz.z;
        }
        labFunctionsScalar(t, f, 3 * m);
        for (std::size_t j = 0; j < m; ++j) {
            const Lab v = labOfF(f[j], f[m + j], f[2 * m + j]);
            L[start + j] = v.l;
            a[start + j] = v.a;
            b[start + j] = v.b;
        }
    }
}

void labFunctionsScalar(const double* t, double* f, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) f[i] = labFunction(t[i]);
}

}  // namespace orlivane::kernels::variants
