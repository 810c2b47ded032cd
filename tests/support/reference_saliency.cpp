/*
 * Computes a saliency map in plain scalar steps. Pixels become three Lab planes, each plane gets a
 * table of running sums, and for three window sizes every pixel adds the squared distance between
 * its own colour and the mean of the window around it. saliency runs these steps in order and, if
 * asked, stretches the map to 0 to 255. The grouping of the floating-point sums is part of the
 * result: regrouping them can change the last bits.
 */
#include "reference_saliency.h"

#include <cmath>

namespace orlivane::reference {

namespace {
// Being volatile, the pointer is read at each call, so the compiler can't fold the call or put
// another routine in place of the library's pow.
double (*volatile powFunction)(double, double) = &::pow;

// Undoes the sRGB transfer curve for a channel from 0 to 1. The factors are 1 / 1.055 and 1 /
// 12.92.
double curve(double c) {
    if (c > 0.04045) return pow((c + 0.055) * 0.9478672985781991, 2.4);
    return c * 0.07739938080495357;
}

// The linear branch avoids the cube root's steep start near 0. At t = 0 it gives 16 / 116, which
// the L formula turns back into 0, up to rounding.
double labF(double t) {
    if (t > 0.008856) return pow(t, 0.3333333333333333);
    return (t * 903.3 + 16) * 0.008620689655172414;
}
}  // namespace

double pow(double base, double exponent) { return powFunction(base, exponent); }

void convertToLab(const std::vector<std::uint32_t>& pixels, Plane& L, Plane& a, Plane& b) {
    const std::size_t n = pixels.size();
    L.resize(n);
    a.resize(n);
    b.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const int R = static_cast<int>((pixels[i] >> 16) & 0xFF);
        const int G = static_cast<int>((pixels[i] >> 8) & 0xFF);
        const int B = static_cast<int>(pixels[i] & 0xFF);
        const double r = R * 0.00392156862745098;
        const double g = G * 0.00392156862745098;
        const double bb = B * 0.00392156862745098;
        const double Rl = curve(r), Gl = curve(g), Bl = curve(bb);
        const double X = ((Gl * 0.3575761 + Bl * 0.1804375) + Rl * 0.4124564) * 1.0521265581994328;
        const double Y = (Bl * 0.072175 + Rl * 0.2126729) + Gl * 0.7151522;
        const double Z = ((Rl * 0.0193339 + Bl * 0.9503041) + Gl * 0.119192) * 0.9184811261313391;
        const double fx = labF(X), fy = labF(Y), fz = labF(Z);
        L[i] = fy * 116 - 16;
        a[i] = (fx - fy) * 500;
        b[i] = (fy - fz) * 200;
    }
}

// Each cell holds the sum of the plane from the top left corner to that cell inclusive. The 2 x 2
// plane 1, 2, 3, 4 gives rows 1, 3 and 4, 10.
Table buildTable(const Plane& plane, std::int32_t width, std::int32_t height) {
    Table table(static_cast<std::size_t>(height), std::vector<double>(static_cast<std::size_t>(width), 0.0));
    std::size_t i = 0;
    for (std::int32_t y = 0; y < height; ++y) {
        double s = 0.0;
        for (std::int32_t x = 0; x < width; ++x) {
            s = s + plane[i];
            i = i + 1;
            if (y == 0) table[0][x] = s;
            else table[y][x] = s + table[y - 1][x];
        }
    }
    return table;
}

// Both corners are inclusive. In the table 1, 3 / 4, 10 the window of the last cell alone is 1 +
// 10 - 3 - 4 = 4. At the left or top edge the terms that would need index -1 are left out.
double windowSum(const Table& t, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
    if (x1 - 1 < 0 && y1 - 1 < 0) return t[y2][x2];
    if (x1 - 1 < 0) return t[y2][x2] - t[y1 - 1][x2];
    if (y1 - 1 < 0) return t[y2][x2] - t[y2][x1 - 1];
    return ((t[y1 - 1][x1 - 1] + t[y2][x2]) - t[y1 - 1][x2]) - t[y2][x1 - 1];
}

std::vector<double> rawSaliency(const Plane& L, const Plane& a, const Plane& b, std::int32_t width,
                                std::int32_t height) {
    const std::int32_t n = width * height;
    std::vector<double> map(static_cast<std::size_t>(n), 0.0);
    const Table tL = buildTable(L, width, height);
    const Table tA = buildTable(a, width, height);
    const Table tB = buildTable(b, width, height);
    const std::int32_t m = width < height ? width : height;
    for (int s = 0; s < 3; ++s) {
        // The radius is the shorter side, its half and its quarter, rounded down: 23, 11 and 5 for
        // a 37 x 23 picture.
        const std::int32_t r = m >> s;
        std::int32_t k = 0;
        for (std::int32_t y = 0; y < height; ++y) {
            const std::int32_t y1 = y - r > 0 ? y - r : 0;
            const std::int32_t y2 = y + r < height - 1 ? y + r : height - 1;
            for (std::int32_t x = 0; x < width; ++x) {
                const std::int32_t x1 = x - r > 0 ? x - r : 0;
                const std::int32_t x2 = x + r < width - 1 ? x + r : width - 1;
                // Counts only the pixels left after clamping, so means at the border aren't pulled
                // down: a corner with radius 5 averages 6 x 6 = 36. The pixel itself is always
                // inside, so the count is at least 1.
                const std::int32_t count = (x2 - x1 + 1) * (y2 - y1 + 1);
                const double inv = 1.0 / count;
                const double meanL = windowSum(tL, x1, y1, x2, y2) * inv;
                const double meanA = windowSum(tA, x1, y1, x2, y2) * inv;
                const double meanB = windowSum(tB, x1, y1, x2, y2) * inv;
                const double dL = meanL - L[k], dA = meanA - a[k], dB = meanB - b[k];
                map[k] = ((dA * dA + dB * dB) + dL * dL) + map[k];
                k = k + 1;
            }
        }
    }
    return map;
}

void normalise(std::vector<double>& map) {
    double max = 0.0, min = 1073741824.0;
    for (double v : map) {
        if (max < v) max = v;
        if (min > v) min = v;
    }
    const double range = max - min;
    // A range below 1 makes the whole map 0, which also avoids dividing by zero on a flat one.
    // Otherwise 2, 7, 12 become 0, 127.5, 255.
    for (double& v : map) v = range < 1 ? 0.0 : ((v - min) * 255.0) / range;
}

std::vector<double> saliency(const std::vector<std::uint32_t>& pixels, std::int32_t width, std::int32_t height,
                             bool normaliseMap) {
    Plane L, a, b;
    convertToLab(pixels, L, a, b);
    std::vector<double> map = rawSaliency(L, a, b, width, height);
    if (normaliseMap) normalise(map);
    return map;
}

}  // namespace orlivane::reference
