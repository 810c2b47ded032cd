#include <algorithm>

#include "orlivane/saliency_detector.h"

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

// Adds one scale to a whole map row, span by span: a column is left-clipped while x <= r
// and right-clipped from x = width - 1 - r on.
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

void normaliseMap(SaliencyMap& map) {
    double max = kStartMax;
    double min = kStartMin;
    for (const double v : map) {
        if (max < v) max = v;
        if (min > v) min = v;
    }
    const double range = max - min;
    if (range < 1) {
        std::fill(map.begin(), map.end(), 0.0);
        return;
    }
    for (double& v : map) v = ((v - min) * kNormalisedTop) / range;
}

}  // namespace

void SaliencyDetector::computeSaliency(const PixelBuffer& pixels, const std::int32_t& width,
                                       const std::int32_t& height, SaliencyMap& map,
                                       const bool& normalise) {
    if (static_cast<std::size_t>(width) * static_cast<std::size_t>(height) == 0) {
        map.clear();
        return;
    }
    ChannelPlane L, a, b;
    convertToLab(pixels, L, a, b);
    computeSaliencyFromLab(L, a, b, width, height, map, normalise);
}

void SaliencyDetector::computeSaliencyFromLab(const ChannelPlane& L, const ChannelPlane& a,
                                              const ChannelPlane& b, const std::int32_t& width,
                                              const std::int32_t& height, SaliencyMap& map,
                                              const bool& normalise) {
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    map.assign(n, 0.0);
    if (n == 0) return;

    const ChannelPlane* planes[3] = {&L, &a, &b};
    SummedAreaTable tables[3];
    for (int c = 0; c < 3; ++c) buildSummedAreaTable(*planes[c], width, height, tables[c]);

    // One sweep, row by row; within a row the scales are added in order 0, 1, 2, so every
    // map value receives its three terms in the same order as scale-by-scale passes would.
    const std::int32_t m = std::min(width, height);
    for (std::int32_t y = 0; y < height; ++y) {
        double* out = map.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        for (int s = 0; s < kScales; ++s) {
            const std::int32_t r = m >> s;
            const std::int32_t y1 = std::max(y - r, 0);
            const std::int32_t y2 = std::min(y + r, height - 1);
            RowWindow w{};
            for (int c = 0; c < 3; ++c) {
                w.above[c] = y1 > 0 ? tables[c].row(y1 - 1) : nullptr;
                w.bottom[c] = tables[c].row(y2);
                w.centre[c] = planes[c]->data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
            }
            w.r = r;
            w.lastColumn = width - 1;
            w.rows = y2 - y1 + 1;
            addScaleRow(w, y1 == 0, width, out);
        }
    }
    if (normalise) normaliseMap(map);
}

}  // namespace orlivane
