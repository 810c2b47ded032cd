/*
 * Checks ColourPalette against a plain reference that sorts each picture's colours and looks every
 * pixel up in the sorted list. A table of cases varies the shape, the number of colours, where the
 * numbers go and how much room is allowed, and each case runs on several thread counts. One
 * palette object goes through build(), then convert(), then lab() and, where the pixels were kept,
 * restore(). A refused build() ends that run early, after a check that both buffers are untouched.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "bmp_fixture.h"
#include "colour_palette.h"
#include "cpu_levels.h"
#include "kernel_table.h"

namespace orlivane {
namespace {

class ColourPaletteAtLevel : public test::PerCpuLevel {};
ORLIVANE_FOR_EACH_CPU_LEVEL(ColourPaletteAtLevel);

// The plain rule: a pixel's number is the count of distinct colours (low 24 bits) below its
// own, on any number of threads (bands marked apart and merged). Where the palette gives up,
// nothing is written; in place and kept, restore() gives the pixels back. The colours' L*a*b*
// are the one-thread palette's, however many threads convert them.
TEST_P(ColourPaletteAtLevel, NumbersAreRanksOfTheColours) {
    // Copy writes the numbers to a buffer of their own. The other two write them over the pixels,
    // and only InPlaceKept asks build() to keep what restore() needs.
    enum Where { Copy, InPlaceKept, InPlaceGivenUp };
    const struct {
        const char* name;
        std::int32_t w, h;
        std::uint32_t colours;  // 0: every pixel its own
        bool fourthBytes;
        Where where;
        // 0 leaves exactly enough room and -1 one colour too little. The 1000000 of "every pixel
        // its own colour" leaves ample room, so its refusal cannot come from this limit.
        int mostAgainstDistinct;  // mostColours minus the distinct colours
        bool numbered;
    } cases[] = {
        {"few colours into a copy", 300, 40, 37, false, Copy, 0, true},
        {"few colours in place, kept", 301, 41, 37, false, InPlaceKept, 0, true},
        {"colours all over the cube", 512, 512, 60000, false, InPlaceGivenUp, 10, true},
        // Bands of a megapixel or more: two, then three marked apart.
        {"two bands, all over the cube", 1500, 1401, 60000, false, InPlaceKept, 0, true},
        {"three bands, one past the most", 3001, 1100, 120000, false, Copy, -1, false},
        {"three bands, wide, exactly the most", 3001, 1100, 120000, false, InPlaceGivenUp, 0, true},
        {"many colours, tall, exactly the most", 173, 611, 30000, false, Copy, 0, true},
        {"many colours, wide, one past the most", 611, 173, 30000, false, InPlaceKept, -1, false},
        {"one column", 1, 700, 50, false, InPlaceKept, 0, true},
        {"rows of seven", 7, 3, 5, false, Copy, 0, true},
        {"one colour past the most", 300, 40, 101, false, InPlaceKept, -1, false},
        {"every pixel its own colour", 400, 400, 0, false, InPlaceGivenUp, 1000000, false},
        {"fourth bytes in place, kept", 300, 40, 37, true, InPlaceKept, 0, false},
        {"fourth bytes in place, given up", 300, 40, 37, true, InPlaceGivenUp, 0, true},
        {"fourth bytes into a copy", 300, 40, 37, true, Copy, 0, true},
    };
    std::uint32_t seed = 7100;
    for (const auto& c : cases) {
        const std::size_t n = static_cast<std::size_t>(c.w) * static_cast<std::size_t>(c.h);
        PixelBuffer drawn = test::randomPixels(n, seed++, c.colours);
        // Every fifth pixel gets a nonzero top byte, from 1 to 196, which must not affect its
        // number.
        if (c.fourthBytes)
            for (std::size_t i = 0; i < n; i += 5) drawn[i] |= static_cast<std::uint32_t>(1 + i % 200) << 24;
        const PixelBuffer original = drawn;
        std::vector<std::uint32_t> distinct;
        for (const std::uint32_t p : original) distinct.push_back(p & 0xFFFFFF);
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        // With pixels 0x10, 0x05, 0x10 the distinct colours are 0x05, 0x10 and the expected
        // numbers 1, 0, 1.
        std::vector<std::uint32_t> expected(n);
        for (std::size_t i = 0; i < n; ++i)
            expected[i] = static_cast<std::uint32_t>(
                std::lower_bound(distinct.begin(), distinct.end(), original[i] & 0xFFFFFF) - distinct.begin());
        const std::size_t most = static_cast<std::size_t>(static_cast<long>(distinct.size()) + c.mostAgainstDistinct);
        std::vector<double> oneThreadLab;
        // One thread has to come first: its L*a*b* values are the reference for the later counts.
        for (const int threads : {1, 2, 5, 16}) {
            SCOPED_TRACE(::testing::Message() << c.name << " on " << threads);
            PixelBuffer pixels = original;
            // The filler shows any write to the copy when the palette refuses.
            std::vector<std::uint32_t> copy(n, 0xDEADBEEF);
            std::uint32_t* const index = c.where == Copy ? copy.data() : pixels.data();
            kernels::ColourPalette palette;
            const bool numbered = palette.build(viewOf(pixels, c.w, c.h), index, static_cast<std::size_t>(c.w), most,
                                                c.where == InPlaceKept, kernels::currentKernels(), threads);
            // An ASSERT, as the steps below depend on whether the palette was built.
            ASSERT_EQ(numbered, c.numbered);
            if (!numbered) {
                EXPECT_EQ(pixels, original);
                EXPECT_EQ(copy, std::vector<std::uint32_t>(n, 0xDEADBEEF));
                continue;
            }
            EXPECT_EQ(std::vector<std::uint32_t>(index, index + n), expected);
            palette.convert(kernels::currentKernels(), threads);
            // Four doubles per distinct colour, compared below for exact equality, with no
            // tolerance.
            const std::vector<double> lab(palette.lab(), palette.lab() + 4 * distinct.size());
            if (threads == 1) oneThreadLab = lab;
            else EXPECT_EQ(lab, oneThreadLab);
            if (c.where == InPlaceKept) {
                // Until here pixels holds the numbers, since index points into it. Restoring after
                // convert() also shows that the conversion leaves the kept colours usable.
                palette.restore(pixels.data(), c.w, c.h, static_cast<std::size_t>(c.w));
                EXPECT_EQ(pixels, original);
            }
        }
    }
}

}  // namespace
}  // namespace orlivane
