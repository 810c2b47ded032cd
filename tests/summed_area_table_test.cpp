/*
 * Checks that each entry of a summed area table is the sum of the plane from its top left corner
 * to that cell, and that window sums drawn from the table come out right. Small cases carry their
 * numbers written out; the larger ones compare for exact equality with a plain reference table.
 * Tables are built either whole through the detector or a band of rows at a time through the
 * kernel, and both ways must give the same doubles.
 */
#include <gtest/gtest.h>

#include <random>

#include "bmp_fixture.h"
#include "cpu_levels.h"
#include "orlivane/saliency_detector.h"
#include "reference_saliency.h"
#include "saliency_kernels.h"

namespace orlivane {
namespace {

TEST(SummedAreaTable, ThreeByTwoExample) {
    SaliencyDetector d;
    SummedAreaTable t;
    d.buildSummedAreaTable({1, 2, 3, 4, 5, 6}, 3, 2, t);
    ASSERT_EQ(t.width(), 3);
    ASSERT_EQ(t.height(), 2);
    // An entry takes in its own cell and everything above and left of it: 12 is 1 + 2 + 4 + 5.
    EXPECT_EQ(std::vector<double>(t.row(0), t.row(0) + 3), (std::vector<double>{1, 3, 6}));
    EXPECT_EQ(std::vector<double>(t.row(1), t.row(1) + 3), (std::vector<double>{5, 12, 21}));
    // Both corners belong to the window. The sum from 1,1 to 2,1 is 21 - 6 - 5 + 1 = 11, which is
    // 5 + 6 in the plane.
    const struct {
        std::int32_t x1, y1, x2, y2;
        double sum;
    } windows[] = {{0, 0, 2, 1, 21},
                   {1, 0, 2, 1, 16},
                   {0, 1, 1, 1, 9},
                   {1, 1, 2, 1, 11},
                   // A first column or row below 0 reads like 0.
                   {-3, -1, 2, 1, 21},
                   {-1, 1, 1, 1, 9},
                   {1, -5, 2, 1, 16}};
    for (const auto& w : windows) EXPECT_EQ(d.windowSum(t, w.x1, w.y1, w.x2, w.y2), w.sum);
}

TEST(SummedAreaTable, Degenerate) {
    SaliencyDetector d;
    SummedAreaTable t;
    d.buildSummedAreaTable({0.1}, 1, 1, t);
    EXPECT_EQ(d.windowSum(t, 0, 0, 0, 0), 0.1);
    SummedAreaTable none;
    // An empty plane still yields a table that reports the sides asked for, even when the other
    // side is 0.
    d.buildSummedAreaTable({}, 4, 0, none);
    EXPECT_EQ(none.height(), 0);
    SummedAreaTable narrow;
    d.buildSummedAreaTable({}, 0, 3, narrow);
    EXPECT_EQ(narrow.height(), 3);
    EXPECT_EQ(narrow.width(), 0);
}

TEST(SummedAreaTable, OneCellAwayFromTheCornerIsADifferenceOfSums) {
    SaliencyDetector d;
    SummedAreaTable t;
    // Doubles near 1e16 are 2 apart, so all four entries are even numbers and their differences
    // cannot give the last cell's 1. The test pins this loss: a more exact window sum would fail
    // it.
    const ChannelPlane plane{1e16, 1, 1, 1};
    d.buildSummedAreaTable(plane, 2, 2, t);
    EXPECT_EQ(d.windowSum(t, 1, 1, 1, 1), reference::windowSum(reference::buildTable(plane, 2, 2), 1, 1, 1, 1));
    EXPECT_NE(d.windowSum(t, 1, 1, 1, 1), 1.0);  // lost to rounding in the sums
}

class SummedAreaTableAtLevel : public test::PerCpuLevel {};
ORLIVANE_FOR_EACH_CPU_LEVEL(SummedAreaTableAtLevel);

TEST_P(SummedAreaTableAtLevel, EqualsThePlainVersionBitForBit) {
    SaliencyDetector d;
    std::uint32_t seed = 1;
    // Sides start at 0, so empty pictures go through the conversion and the build too, though the
    // loops below then compare nothing.
    for (std::int32_t w = 0; w <= 9; ++w) {
        for (std::int32_t h = 0; h <= 9; ++h) {
            const auto pixels = test::randomPixels(static_cast<std::size_t>(w * h), seed++);
            ChannelPlane L, a, b;
            d.convertToLab(pixels, L, a, b);
            SummedAreaTable t;
            d.buildSummedAreaTable(a, w, h, t);
            const reference::Table r = reference::buildTable(a, w, h);
            for (std::int32_t y = 0; y < h; ++y)
                for (std::int32_t x = 0; x < w; ++x) ASSERT_EQ(t.at(y, x), r[y][x]);
            // Covers each window with its corners in order, from a single cell up to the whole
            // picture.
            for (std::int32_t y1 = 0; y1 < h; ++y1)
                for (std::int32_t y2 = y1; y2 < h; ++y2)
                    for (std::int32_t x1 = 0; x1 < w; ++x1)
                        for (std::int32_t x2 = x1; x2 < w; ++x2)
                            ASSERT_EQ(d.windowSum(t, x1, y1, x2, y2), reference::windowSum(r, x1, y1, x2, y2));
        }
    }
}

// The three tables of a computation are built a few rows at a time: always the plain entries.
TEST_P(SummedAreaTableAtLevel, ThreeTablesBuiltInPiecesEqualThePlainVersion) {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> value(-100.0, 100.0);
    for (const std::int32_t w : {1, 2, 3, 5, 8, 17})
        for (const std::int32_t h : {1, 2, 3, 7})
            for (const std::int32_t piece : {1, 2, 3, 5}) {
                SCOPED_TRACE(::testing::Message() << w << "x" << h << " by " << piece);
                const std::size_t n = static_cast<std::size_t>(w * h);
                std::vector<ChannelPlane> planes(3, ChannelPlane(n));
                for (auto& plane : planes)
                    for (double& v : plane) v = value(random);
                std::vector<ChannelPlane> tables(3, ChannelPlane(n));
                const double* const in[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
                double* const out[3] = {tables[0].data(), tables[1].data(), tables[2].data()};
                // The end row is exclusive and cut to the height: 7 rows by 5 run as 0 to 5, then
                // 5 to 7. Pieces go from the top down into the same tables, as an entry includes
                // the sums of the rows above it.
                for (std::int32_t y0 = 0; y0 < h; y0 += piece)
                    kernels::buildTableRows(in, w, y0, std::min(h, y0 + piece), out);
                for (int c = 0; c < 3; ++c) {
                    const reference::Table r = reference::buildTable(planes[c], w, h);
                    for (std::int32_t y = 0; y < h; ++y)
                        for (std::int32_t x = 0; x < w; ++x) ASSERT_EQ(tables[c][y * w + x], r[y][x]) << c;
                }
            }
}

}  // namespace
}  // namespace orlivane
