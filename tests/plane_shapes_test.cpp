// The subject decisions' plane shapes against plain references: connected parts by flood fill,
// on masks of many small parts, holes, diagonals and runs that meet only at a corner.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "plane_shapes.h"

namespace orlivane {
namespace {

// Parts numbered in the order their first pixels come, each filled from that pixel.
std::vector<std::int32_t> floodLabels(const std::vector<std::uint8_t>& mask, std::int32_t width, std::int32_t height,
                                      std::uint8_t value, bool corners, std::int32_t& count) {
    std::vector<std::int32_t> labels(mask.size(), -1);
    count = 0;
    std::vector<std::int32_t> stack;
    for (std::int32_t start = 0; start < width * height; ++start) {
        if (mask[static_cast<std::size_t>(start)] != value || labels[static_cast<std::size_t>(start)] >= 0) continue;
        labels[static_cast<std::size_t>(start)] = count;
        stack.push_back(start);
        while (!stack.empty()) {
            const std::int32_t p = stack.back();
            stack.pop_back();
            for (std::int32_t dy = -1; dy <= 1; ++dy)
                for (std::int32_t dx = -1; dx <= 1; ++dx) {
                    if ((dx != 0 && dy != 0 && !corners) || (dx == 0 && dy == 0)) continue;
                    const std::int32_t x = p % width + dx, y = p / width + dy;
                    if (x < 0 || x >= width || y < 0 || y >= height) continue;
                    const auto q = static_cast<std::size_t>(y * width + x);
                    if (mask[q] != value || labels[q] >= 0) continue;
                    labels[q] = count;
                    stack.push_back(static_cast<std::int32_t>(q));
                }
        }
        ++count;
    }
    return labels;
}

TEST(PlaneShapes, ComponentsMatchAFloodFill) {
    struct Case {
        std::int32_t width, height;
        double density;
    };
    // Sparse masks make many parts joined only by corners; dense ones long runs with holes.
    const Case cases[] = {{1, 1, 0.5},  {1, 37, 0.5},   {41, 1, 0.5},  {23, 17, 0.3}, {64, 9, 0.5},
                          {9, 64, 0.6}, {50, 31, 0.45}, {31, 50, 0.7}, {7, 5, 1.0},   {7, 5, 0.0}};
    std::mt19937 random(12345);
    for (const Case& c : cases)
        for (int round = 0; round < 20; ++round) {
            std::bernoulli_distribution set(c.density);
            std::vector<std::uint8_t> mask(static_cast<std::size_t>(c.width * c.height));
            for (std::uint8_t& m : mask) m = set(random) ? 1 : 0;
            for (const std::uint8_t value : {0, 1})
                for (const bool corners : {false, true}) {
                    std::int32_t expected = 0;
                    const std::vector<std::int32_t> want =
                        floodLabels(mask, c.width, c.height, value, corners, expected);
                    std::vector<std::int32_t> labels(3, 7);  // stale contents are replaced
                    const std::int32_t count = components(mask, c.width, c.height, value, corners, labels);
                    ASSERT_EQ(count, expected) << c.width << "x" << c.height << " value " << int(value) << " corners "
                                               << corners << " round " << round;
                    ASSERT_EQ(labels, want) << c.width << "x" << c.height << " value " << int(value) << " corners "
                                            << corners << " round " << round;
                }
        }
}

// Whole multiples of the square's side make every sum and the rows' means exact, whatever the
// order, so the mean over the clamped square is known to the bit; radii reach past the
// plane's sides, where the edge rows and columns repeat.
TEST(PlaneShapes, BoxMeanIsTheMeanOverTheClampedSquare) {
    struct Case {
        std::int32_t width, height, r;
    };
    const Case cases[] = {{1, 1, 1}, {5, 1, 2}, {1, 6, 2}, {7, 4, 1}, {4, 7, 3}, {9, 5, 6}, {3, 11, 4}, {13, 8, 0}};
    std::mt19937 random(777);
    std::uniform_int_distribution<int> value(0, 1000);
    for (const Case& c : cases) {
        const double across = 2 * c.r + 1;
        std::vector<double> plane(static_cast<std::size_t>(c.width * c.height));
        for (double& v : plane) v = value(random) * across;
        const std::vector<double> original = plane;
        boxMean(plane, c.width, c.height, c.r);
        for (std::int32_t y = 0; y < c.height; ++y)
            for (std::int32_t x = 0; x < c.width; ++x) {
                double sum = 0;
                for (std::int32_t dy = -c.r; dy <= c.r; ++dy)
                    for (std::int32_t dx = -c.r; dx <= c.r; ++dx) {
                        const std::int32_t sx = std::min(std::max(x + dx, 0), c.width - 1);
                        const std::int32_t sy = std::min(std::max(y + dy, 0), c.height - 1);
                        sum += original[static_cast<std::size_t>(sy * c.width + sx)];
                    }
                ASSERT_EQ(plane[static_cast<std::size_t>(y * c.width + x)], sum / across / across)
                    << c.width << "x" << c.height << " r " << c.r << " at " << x << "," << y;
            }
    }
}

}  // namespace
}  // namespace orlivane
