#include "colour_palette.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "kernel_table.h"
#include "parallel.h"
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
        numbers[x] =
            below[colour >> 6] + static_cast<std::uint32_t>(__builtin_popcountll(present[colour >> 6] & lower));
    }
}

// Lists the colours of the 64 blocks that one word of used blocks stands for, numbered from
// `c` on, and the count below each of their words; returns the next number.
std::size_t listColours(std::uint64_t usedBlocks, std::size_t word, const std::uint64_t* present, std::size_t c,
                        std::uint32_t* below, std::uint32_t* colours) {
    for (std::uint64_t used = usedBlocks; used != 0; used &= used - 1) {
        const std::size_t first = (word * 64 + static_cast<std::size_t>(__builtin_ctzll(used))) * kBlockWords;
        for (std::size_t i = first; i < first + kBlockWords; ++i) {
            below[i] = static_cast<std::uint32_t>(c);
            for (std::uint64_t bits = present[i]; bits != 0; bits &= bits - 1)
                colours[c++] = static_cast<std::uint32_t>(i << 6) | static_cast<std::uint32_t>(__builtin_ctzll(bits));
        }
    }
    return c;
}

// One band's marks: which colours occur in its rows, by word and by block of words.
struct BandMarks {
    std::unique_ptr<std::uint64_t[]> present{new std::uint64_t[kWords]};
    std::uint64_t blocks[kBlocks / 64] = {};
    std::uint32_t fourthBytes = 0;
};

// Marks rows y0 to y1 of the picture in `own`, its blocks cleared as colours first fall in
// them; false (and tooMany set) once the band alone has more colours than the palette takes.
void markBand(const PictureView& picture, std::int32_t y0, std::int32_t y1, std::size_t mostColours, BandMarks& own,
              std::atomic<bool>& tooMany) {
    const std::size_t w = static_cast<std::size_t>(picture.width);
    std::uint64_t* const present = own.present.get();
    std::uint32_t fourthBytes = 0;
    std::size_t count = 0, seen = 0;
    for (std::int32_t y = y0; y < y1 && !tooMany.load(std::memory_order_relaxed); ++y) {
        const std::uint32_t* row = picture.pixels + static_cast<std::size_t>(y) * picture.stride;
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint32_t pixel = row[x];
            fourthBytes |= pixel;
            const std::uint32_t colour = pixel & 0xFFFFFF;
            const std::uint64_t block = std::uint64_t{1} << ((colour >> 12) & 63);
            if ((own.blocks[colour >> 18] & block) == 0) {
                own.blocks[colour >> 18] |= block;
                std::fill_n(present + (colour >> 12) * kBlockWords, kBlockWords, 0);
            }
            const std::uint64_t word = present[colour >> 6], bit = std::uint64_t{1} << (colour & 63);
            count += (word & bit) == 0;
            present[colour >> 6] = word | bit;
        }
        seen += w;
        // A band's colours are at most the picture's.
        if (count > mostColours || count > seen / 4 + kFreeColours) tooMany.store(true, std::memory_order_relaxed);
    }
    own.fourthBytes = fourthBytes;
}

// Merges group g (64 blocks) of every band's marks into the first band's, and returns how
// many colours the group holds. Marks are merged by OR, so the order of bands does not matter.
std::size_t mergeGroup(std::vector<BandMarks>& marks, std::size_t g) {
    std::uint64_t* const present = marks[0].present.get();
    std::uint64_t used = marks[0].blocks[g];
    for (std::size_t b = 1; b < marks.size(); ++b) {
        const BandMarks& other = marks[b];
        for (std::uint64_t theirs = other.blocks[g]; theirs != 0; theirs &= theirs - 1) {
            const int bit = __builtin_ctzll(theirs);
            const std::size_t first = (g * 64 + static_cast<std::size_t>(bit)) * kBlockWords;
            if ((used >> bit & 1) == 0) std::copy_n(other.present.get() + first, kBlockWords, present + first);
            else
                for (std::size_t i = first; i < first + kBlockWords; ++i) present[i] |= other.present[i];
            used |= std::uint64_t{1} << bit;
        }
    }
    marks[0].blocks[g] = used;
    std::size_t count = 0;
    for (; used != 0; used &= used - 1) {
        const std::size_t first = (g * 64 + static_cast<std::size_t>(__builtin_ctzll(used))) * kBlockWords;
        for (std::size_t i = first; i < first + kBlockWords; ++i)
            count += static_cast<std::size_t>(__builtin_popcountll(present[i]));
    }
    return count;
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
                          std::size_t mostColours, bool keepPixels, const KernelTable& kernels, int threads) {
    colours_.clear();
    lab_.reset();
    threads = std::min(threads, picture.height);
    if (threads > 1) return buildOnThreads(picture, index, indexStride, mostColours, keepPixels, kernels, threads);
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
        c = listColours(blocks[b], b, present, c, below.get(), colours_.data());
    for (std::int32_t y = 0; y < picture.height; ++y)
        kernels.numberColours(picture.pixels + static_cast<std::size_t>(y) * picture.stride, w, present, below.get(),
                              index + static_cast<std::size_t>(y) * indexStride);
    return true;
}

bool ColourPalette::buildOnThreads(const PictureView& picture, std::uint32_t* index, std::size_t indexStride,
                                   std::size_t mostColours, bool keepPixels, const KernelTable& kernels, int threads) {
    const std::size_t w = static_cast<std::size_t>(picture.width);
    const std::size_t n = w * static_cast<std::size_t>(picture.height);
    // Each band its own marks, a megapixel at least: a table's pages, touched where its band
    // has colours, cost about what marking a megapixel does.
    const int markers = static_cast<int>(std::clamp<std::size_t>(n >> 20, 1, static_cast<std::size_t>(threads)));
    std::vector<BandMarks> marks(static_cast<std::size_t>(markers));
    std::atomic<bool> tooMany{false};
    parallel::forEachTask(markers, markers, [&](int band, int) {
        const std::int64_t h = picture.height;
        markBand(picture, static_cast<std::int32_t>(h * band / markers),
                 static_cast<std::int32_t>(h * (band + 1) / markers), mostColours,
                 marks[static_cast<std::size_t>(band)], tooMany);
    });
    if (tooMany.load()) return false;
    std::uint32_t fourthBytes = 0;
    for (const BandMarks& band : marks) fourthBytes |= band.fourthBytes;
    if (keepPixels && index == picture.pixels && (fourthBytes >> 24) != 0) return false;
    // Merged into the first band's marks, 64 blocks a task, and counted.
    constexpr int kGroups = static_cast<int>(kBlocks / 64);
    std::vector<std::size_t> groupColours(kGroups + 1, 0);
    parallel::forEachTask(threads, kGroups, [&](int group, int) {
        groupColours[static_cast<std::size_t>(group) + 1] = mergeGroup(marks, static_cast<std::size_t>(group));
    });
    // Each group's first number: the colours of the groups before it.
    for (std::size_t g = 0; g < kGroups; ++g) groupColours[g + 1] += groupColours[g];
    const std::size_t count = groupColours[kGroups];
    if (count > mostColours || count > n / 4 + kFreeColours) return false;
    const std::uint64_t* const present = marks[0].present.get();
    const std::unique_ptr<std::uint32_t[]> below(new std::uint32_t[kWords]);
    colours_.resize(count);
    parallel::forEachTask(threads, kGroups, [&](int group, int) {
        const std::size_t g = static_cast<std::size_t>(group);
        listColours(marks[0].blocks[g], g, present, groupColours[g], below.get(), colours_.data());
    });
    // The bands' tables go before the numbers are written; rows of about 64 Ki pixels a task.
    for (std::size_t b = 1; b < marks.size(); ++b) marks[b].present.reset();
    const std::int32_t rowsPerTask =
        std::max<std::int32_t>(1, static_cast<std::int32_t>((std::size_t{1} << 16) / std::max<std::size_t>(w, 1)));
    const int tasks = static_cast<int>((picture.height + rowsPerTask - 1) / rowsPerTask);
    parallel::forEachTask(threads, tasks, [&](int task, int) {
        const std::int32_t y0 = task * rowsPerTask, y1 = std::min(picture.height, y0 + rowsPerTask);
        for (std::int32_t y = y0; y < y1; ++y)
            kernels.numberColours(picture.pixels + static_cast<std::size_t>(y) * picture.stride, w, present,
                                  below.get(), index + static_cast<std::size_t>(y) * indexStride);
    });
    return true;
}

std::size_t ColourPalette::memoryBytes(std::size_t mostColours) {
    // The table of present colours and the counts below each word; each colour, and its
    // four doubles.
    return kWords * (sizeof(std::uint64_t) + sizeof(std::uint32_t)) +
           mostColours * (sizeof(std::uint32_t) + 4 * sizeof(double)) + 4 * sizeof(double);
}

void ColourPalette::convert(const KernelTable& kernels, int threads) {
    const std::size_t k = colours_.size();
    // Left unfilled: each block's thread writes its colours first, so no one thread faults
    // in the whole table.
    lab_.reset(new double[4 * k + 4]);
    // Aligned to the four doubles of a colour.
    lab_offset_ = (32 - reinterpret_cast<std::uintptr_t>(lab_.get()) % 32) % 32 / sizeof(double);
    constexpr std::size_t kBlock = 512;
    const int blocks = static_cast<int>((k + kBlock - 1) / kBlock);
    // A few blocks a thread at least: a thread costs about what converting a block does.
    threads = std::max(1, std::min(threads, blocks / 4));
    parallel::forEachTask(threads, blocks, [&](int block, int) {
        double L[kBlock], a[kBlock], b[kBlock];
        const std::size_t start = static_cast<std::size_t>(block) * kBlock;
        const std::size_t m = std::min(kBlock, k - start);
        kernels.convertToLab(colours_.data() + start, m, L, a, b);
        double* out = lab_.get() + lab_offset_ + 4 * start;
        for (std::size_t j = 0; j < m; ++j) {
            out[4 * j] = L[j];
            out[4 * j + 1] = a[j];
            out[4 * j + 2] = b[j];
            out[4 * j + 3] = 0.0;
        }
    });
}

void ColourPalette::restore(std::uint32_t* index, std::int32_t width, std::int32_t height, std::size_t stride) const {
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint32_t* row = index + static_cast<std::size_t>(y) * stride;
        for (std::int32_t x = 0; x < width; ++x) row[x] = colours_[row[x]];
    }
}

}  // namespace orlivane::kernels
