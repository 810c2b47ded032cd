#include "orlivane/saliency_detector.h"

namespace orlivane {

void SummedAreaTable::reset(std::int32_t width, std::int32_t height) {
    width_ = width;
    height_ = height;
    values_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0.0);
}

void SaliencyDetector::buildSummedAreaTable(const ChannelPlane& plane, const std::int32_t& width,
                                            const std::int32_t& height, SummedAreaTable& table) {
    table.reset(width, height);
    const double* in = plane.data();
    for (std::int32_t y = 0; y < height; ++y) {
        double* out = table.row(y);
        // Running row sum plus the finished entry above: not the four-term recurrence,
        // whose entries differ in their last bits.
        double s = 0.0;
        if (y == 0) {
            for (std::int32_t x = 0; x < width; ++x) {
                s = s + *in++;
                out[x] = s;
            }
        } else {
            const double* above = table.row(y - 1);
            for (std::int32_t x = 0; x < width; ++x) {
                s = s + *in++;
                out[x] = s + above[x];
            }
        }
    }
}

double SaliencyDetector::windowSum(const SummedAreaTable& table, const std::int32_t& x1,
                                   const std::int32_t& y1, const std::int32_t& x2,
                                   const std::int32_t& y2) {
    const bool left = x1 - 1 < 0;
    const bool top = y1 - 1 < 0;
    if (left && top) return table.at(y2, x2);
    if (left) return table.at(y2, x2) - table.at(y1 - 1, x2);
    if (top) return table.at(y2, x2) - table.at(y2, x1 - 1);
    return ((table.at(y1 - 1, x1 - 1) + table.at(y2, x2)) - table.at(y1 - 1, x2)) -
           table.at(y2, x1 - 1);
}

}  // namespace orlivane
