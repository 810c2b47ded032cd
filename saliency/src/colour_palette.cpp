#include "colour_palette.h"

#include <algorithm>
#include <memory>

#include "kernel_table.h"
#include "row_kernels.h"

namespace orlivane::kernels {

namespace {

// Colours allowed before their share of the pixels seen so far counts.
constexpr std::size_t kFreeColours = 1 << 16;

// One bit a 24-bit colour, 64 colours a word, and 64 words a block: a block's words are
// cleared when a colour first falls in it, so a picture of few colours pays for few.
constexpr std::size_t kWords = std::size_t{1} << 18;
constexpr std::size_t kBlockWords = 64;
constexpr std::size_t kBlocks = kWords / kBlockWords;

// A colour's number: the colours in the words before its own, plus those below it in its word.
ORLIVANE_INLINE void numberColoursBody(const std::uint32_t* pixels, std::size_t n, const std::uint64_t* present,
                                       const std::uint32_t* below, std::uint32_t* numbers) {
    for (std::size_t x = 0; x < n; ++x) {
        const std::uint32_t colour = pixels[x] & 0xFFFFFF;
        const std::uint64_t lower = (std::uint64_t{1} << (colour & 63)) - 1;
        numbers[x] = below[colour >> 6] + static_cast<std::uint32_t>(__builtin_popcountll(present[colour >> 6] & lower));
    }
}

}  // namespace

void variants::numberColoursScalar(const std::uint32_t* pixels, std::size_t n, const std::uint64_t* present,
                                   const std::uint32_t* below, std::uint32_t* numbers) noexcept {
    numberColoursBody(pixels, n, present, below, numbers);
}

#ifdef ORLIVANE_X86_VARIANTS
__attribute__((target("avx2,popcnt"))) void variants::numberColoursAvx2(const std::uint32_t* pixels, std::size_t n,
                                                                        const std::uint64_t* present,
                                                                        const std::uint32_t* below,
                                                                        std::uint32_t* numbers) noexcept {
    numberColoursBody(pixels, n, present, below, numbers);
}
#endif

bool ColourPalette::build(const PictureView& picture, std::uint32_t* index, std::size_t indexStride,
                          std::size_t mostColours, bool keepPixels, const KernelTable& kernels) {
    colours_.clear();
    lab_.clear();
    const std::size_t w = static_cast<std::size_t>(picture.width);
    const std::unique_ptr<std::uint64_t[]> presentWords(new std::uint64_t[kWords]);
    std::uint64_t* const present = presentWords.get();
    std::uint64_t blocks[kBlocks / 64] = {};
    std::uint32_t fourthBytes = 0;
    std::size_t count = 0, seen = 0;
    for (std::int32_t y = 0; y < picture.height; ++y) {
        const std::uint32_t* row = picture.pixels + static_cast<std::size_t>(y) * picture.stride;
        // Every pixel marked, even one like its left neighbour: that test cost more in
        // mispredicted branches than the marks it saved (bench/README.md).
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint32_t pixel = row[x];
            fourthBytes |= pixel;
            const std::uint32_t colour = pixel & 0xFFFFFF;
            const std::uint64_t block = std::uint64_t{1} << ((colour >> 12) & 63);
            if ((blocks[colour >> 18] & block) == 0) {
                blocks[colour >> 18] |= block;
                std::fill_n(present + (colour >> 12) * kBlockWords, kBlockWords, 0);
            }
            const std::uint64_t word = present[colour >> 6], bit = std::uint64_t{1} << (colour & 63);
            count += (word & bit) == 0;
            present[colour >> 6] = word | bit;
        }
        seen += w;
        // Far more colours than a photograph has: not worth numbering.
        if (count > mostColours || count > seen / 4 + kFreeColours) return false;
    }
    // A number stands for a 24-bit colour: it could not give a fourth byte back.
    if (keepPixels && index == picture.pixels && (fourthBytes >> 24) != 0) return false;
    const std::unique_ptr<std::uint32_t[]> below(new std::uint32_t[kWords]);
    colours_.resize(count);
    std::size_t c = 0;
    for (std::size_t b = 0; b < kBlocks / 64; ++b)
        for (std::uint64_t used = blocks[b]; used != 0; used &= used - 1) {
            const std::size_t first = (b * 64 + static_cast<std::size_t>(__builtin_ctzll(used))) * kBlockWords;
            for (std::size_t i = first; i < first + kBlockWords; ++i) {
                below[i] = static_cast<std::uint32_t>(c);
                for (std::uint64_t word = present[i]; word != 0; word &= word - 1)
                    colours_[c++] = static_cast<std::uint32_t>(i << 6) | static_cast<std::uint32_t>(__builtin_ctzll(word));
            }
        }
    for (std::int32_t y = 0; y < picture.height; ++y)
        kernels.numberColours(picture.pixels + static_cast<std::size_t>(y) * picture.stride, w, present, below.get(),
                              index + static_cast<std::size_t>(y) * indexStride);
    return true;
}

std::size_t ColourPalette::memoryBytes(std::size_t mostColours) {
    // The table of present colours and the counts below each word; each colour, and its
    // four doubles.
    return kWords * (sizeof(std::uint64_t) + sizeof(std::uint32_t)) +
           mostColours * (sizeof(std::uint32_t) + 4 * sizeof(double)) + 4 * sizeof(double);
}

void ColourPalette::convert(const KernelTable& kernels) {
    const std::size_t k = colours_.size();
    lab_.resize(4 * k + 4);
    // Aligned to the four doubles of a colour.
    lab_offset_ = (32 - reinterpret_cast<std::uintptr_t>(lab_.data()) % 32) % 32 / sizeof(double);
    constexpr std::size_t kBlock = 512;
    double L[kBlock], a[kBlock], b[kBlock];
    for (std::size_t start = 0; start < k; start += kBlock) {
        const std::size_t m = std::min(kBlock, k - start);
        kernels.convertToLab(colours_.data() + start, m, L, a, b);
        double* out = lab_.data() + lab_offset_ + 4 * start;
        for (std::size_t j = 0; j < m; ++j) {
            out[4 * j] = L[j];
            out[4 * j + 1] = a[j];
            out[4 * j + 2] = b[j];
            out[4 * j + 3] = 0.0;
        }
    }
}

void ColourPalette::restore(std::uint32_t* index, std::int32_t width, std::int32_t height, std::size_t stride) const {
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint32_t* row = index + static_cast<std::size_t>(y) * stride;
        for (std::int32_t x = 0; x < width; ++x) row[x] = colours_[row[x]];
    }
}

}  // namespace orlivane::kernels
