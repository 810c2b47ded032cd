#include <algorithm>
#include <vector>

#include "huge_pages.h"
#include "orlivane/saliency_detector.h"
#include "saliency_kernels.h"

namespace orlivane {

namespace {

constexpr int kScales = 3;
constexpr double kNormalisedTop = 255.0;
constexpr double kStartMax = 0.0;
constexpr double kStartMin = 1073741824.0;  // 2^30

// One row of one scale: the table rows above the window (y1 - 1) and at its bottom (y2),
// and the pixel row's centre values, for each of L*, a*, b*.
struct RowWindow {
    const double* above[3];
    const double* bottom[3];
    const double* centre[3];
    std::int32_t r;
    std::int32_t lastColumn;
    std::int32_t rows;  // y2 - y1 + 1
};

// Window sum of one table, exactly as windowSum forms it for the clip case at hand.
template <bool Left, bool Top>
inline double clippedSum(const double* above, const double* bottom, std::int32_t x1, std::int32_t x2) {
    if (Left && Top) return bottom[x2];
    if (Left) return bottom[x2] - above[x2];
    if (Top) return bottom[x2] - bottom[x1 - 1];
    return ((above[x1 - 1] + bottom[x2]) - above[x2]) - bottom[x1 - 1];
}

// Adds one scale's squared distances to out[xa..xb). Within the span the window is clipped
// the same way for every pixel, so the loop has no branches and vectorises.
template <bool Left, bool Right, bool Top>
void addScaleSpan(const RowWindow& w, std::int32_t xa, std::int32_t xb, double* out) {
    for (std::int32_t x = xa; x < xb; ++x) {
        const std::int32_t x1 = Left ? 0 : x - w.r;
        const std::int32_t x2 = Right ? w.lastColumn : x + w.r;
        const std::int32_t count = (x2 - x1 + 1) * w.rows;
        const double inv = 1.0 / count;
        const double dL = clippedSum<Left, Top>(w.above[0], w.bottom[0], x1, x2) * inv - w.centre[0][x];
        const double dA = clippedSum<Left, Top>(w.above[1], w.bottom[1], x1, x2) * inv - w.centre[1][x];
        const double dB = clippedSum<Left, Top>(w.above[2], w.bottom[2], x1, x2) * inv - w.centre[2][x];
        out[x] = ((dA * dA + dB * dB) + dL * dL) + out[x];
    }
}

template <bool Top>
void addScaleSpanFor(bool left, bool right, const RowWindow& w, std::int32_t xa, std::int32_t xb,
                     double* out) {
    if (left && right) addScaleSpan<true, true, Top>(w, xa, xb, out);
    else if (left) addScaleSpan<true, false, Top>(w, xa, xb, out);
    else if (right) addScaleSpan<false, true, Top>(w, xa, xb, out);
    else addScaleSpan<false, false, Top>(w, xa, xb, out);
}

// Adds one scale to a whole row, span by span: a column is left-clipped while x <= r and
// right-clipped from x = width - 1 - r on.
void addScaleRow(const RowWindow& w, bool top, std::int32_t width, double* out) {
    const std::int32_t firstUnclippedLeft = std::min(w.r + 1, width);
    const std::int32_t firstClippedRight = std::max(width - 1 - w.r, 0);
    std::int32_t cuts[4] = {0, firstUnclippedLeft, firstClippedRight, width};
    std::sort(cuts, cuts + 4);
    for (int i = 0; i < 3; ++i) {
        const std::int32_t xa = cuts[i];
        const std::int32_t xb = cuts[i + 1];
        if (xa >= xb) continue;
        const bool left = xa < firstUnclippedLeft;
        const bool right = xa >= firstClippedRight;
        if (top) addScaleSpanFor<true>(left, right, w, xa, xb, out);
        else addScaleSpanFor<false>(left, right, w, xa, xb, out);
    }
}

}  // namespace

void kernels::threeScaleSums(const double* const planes[3], const double* const tables[3],
                             std::int32_t width, std::int32_t height, double* map) {
    const std::size_t w = static_cast<std::size_t>(width);
    std::vector<double> sums(w);
    // One sweep, row by row; within a row the scales are added in order 0, 1, 2, so every
    // value receives its three terms in the order of scale-by-scale passes.
    const std::int32_t m = std::min(width, height);
    for (std::int32_t y = 0; y < height; ++y) {
        const std::size_t rowStart = static_cast<std::size_t>(y) * w;
        std::fill(sums.begin(), sums.end(), 0.0);
        for (int s = 0; s < kScales; ++s) {
            const std::int32_t r = m >> s;
            const std::int32_t y1 = std::max(y - r, 0);
            const std::int32_t y2 = std::min(y + r, height - 1);
            RowWindow win{};
            for (int c = 0; c < 3; ++c) {
                win.above[c] = y1 > 0 ? tables[c] + static_cast<std::size_t>(y1 - 1) * w : nullptr;
                win.bottom[c] = tables[c] + static_cast<std::size_t>(y2) * w;
                win.centre[c] = planes[c] + rowStart;
            }
            win.r = r;
            win.lastColumn = width - 1;
            win.rows = y2 - y1 + 1;
            addScaleRow(win, y1 == 0, width, sums.data());
        }
        std::copy(sums.begin(), sums.end(), map + rowStart);
    }
}

void kernels::normalise(double* map, std::size_t n) {
    double max = kStartMax;
    double min = kStartMin;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = map[i];
        if (max < v) max = v;
        if (min > v) min = v;
    }
    const double range = max - min;
    if (range < 1) {
        std::fill(map, map + n, 0.0);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) map[i] = ((map[i] - min) * kNormalisedTop) / range;
}

void SaliencyDetector::computeSaliency(const PixelBuffer& pixels, const std::int32_t& width,
                                       const std::int32_t& height, SaliencyMap& map,
                                       const bool& normalise) {
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (n == 0 || pixels.size() < n) {
        map.assign(n, 0.0);
        return;
    }
    // The L* plane becomes the map: each row of sums is written over the L* row it no longer
    // needs, which saves the map's 8 bytes a pixel of fresh memory.
    SaliencyMap sums;
    memory::reserveWithHugePages(sums, n);
    sums.resize(n);
    {
        memory::Buffer<double> a(n), b(n);
        kernels::convertToLab(pixels.data(), n, sums.data(), a.data(), b.data());
        memory::Buffer<double> tL(n), tA(n), tB(n);
        kernels::buildTable(sums.data(), width, height, tL.data());
        kernels::buildTable(a.data(), width, height, tA.data());
        kernels::buildTable(b.data(), width, height, tB.data());
        const double* const planes[3] = {sums.data(), a.data(), b.data()};
        const double* const tables[3] = {tL.data(), tA.data(), tB.data()};
        kernels::threeScaleSums(planes, tables, width, height, sums.data());
    }
    map.swap(sums);
    if (normalise) kernels::normalise(map.data(), n);
}

void SaliencyDetector::computeSaliencyFromLab(const ChannelPlane& L, const ChannelPlane& a,
                                              const ChannelPlane& b, const std::int32_t& width,
                                              const std::int32_t& height, SaliencyMap& map,
                                              const bool& normalise) {
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    map.assign(n, 0.0);
    if (n == 0) return;
    memory::Buffer<double> tL(n), tA(n), tB(n);
    kernels::buildTable(L.data(), width, height, tL.data());
    kernels::buildTable(a.data(), width, height, tA.data());
    kernels::buildTable(b.data(), width, height, tB.data());
    const double* const planes[3] = {L.data(), a.data(), b.data()};
    const double* const tables[3] = {tL.data(), tA.data(), tB.data()};
    kernels::threeScaleSums(planes, tables, width, height, map.data());
    if (normalise) kernels::normalise(map.data(), n);
}

}  // namespace orlivane
