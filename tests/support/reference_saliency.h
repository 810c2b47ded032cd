#ifndef ORLIVANE_TEST_REFERENCE_SALIENCY_H
#define ORLIVANE_TEST_REFERENCE_SALIENCY_H

#include <cstdint>
#include <vector>

// A plain, literal version of the saliency computation: six pow calls a pixel, tables as rows
// of separate vectors, one pass per scale. Slow and obviously in the documented order; the
// product code is checked against it bit for bit.
namespace orlivane::reference {

using Plane = std::vector<double>;
using Table = std::vector<std::vector<double>>;

// The library's pow, never folded at compile time.
double pow(double base, double exponent);

void convertToLab(const std::vector<std::uint32_t>& pixels, Plane& L, Plane& a, Plane& b);
Table buildTable(const Plane& plane, std::int32_t width, std::int32_t height);
double windowSum(const Table& table, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);
// The raw sums over three scales from L*, a*, b* planes.
std::vector<double> rawSaliency(const Plane& L, const Plane& a, const Plane& b, std::int32_t width,
                                std::int32_t height);
void normalise(std::vector<double>& map);
std::vector<double> saliency(const std::vector<std::uint32_t>& pixels, std::int32_t width, std::int32_t height,
                             bool normalise);

}  // namespace orlivane::reference

#endif
