#ifndef ORLIVANE_COLOUR_PALETTE_H
#define ORLIVANE_COLOUR_PALETTE_H

// A picture as numbers into a table of its distinct colours. A pixel's L*, a*, b* depend
// on its colour alone, so a photograph, which repeats most of its colours, needs its
// triples only once a colour instead of once a pixel. Internal.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "orlivane/picture.h"

namespace orlivane::kernels {

struct KernelTable;

class ColourPalette {
public:
    // Numbers the distinct colours of `picture` (the low 24 bits of its pixels) in
    // ascending order, and writes each pixel's number to index[y * indexStride + x] with the
    // table's kernels; `index` may be the picture's own memory (indexStride its stride),
    // which then holds numbers instead of pixels until restore(). Gives up, false, with
    // nothing written, once more than mostColours colours are found, or when the pixels are
    // to be kept (keepPixels), numbered in place and a fourth byte is not zero. May throw
    // std::bad_alloc, also with nothing written.
    //
    // On `threads` threads the numbers are the same: bands of rows (a megapixel or more each)
    // are marked apart and their marks merged, and ranks are counts of marks, whatever order they were made in. Only the
    // early give-up differs: one thread gives up as soon as the rows read so far hold more
    // than a quarter of their pixels' colours (past the first 64 Ki), several when a band
    // does, so a picture whose colours crowd into some rows may be numbered by one and not
    // by the other. The limit of mostColours holds for both.
    bool build(const PictureView& picture, std::uint32_t* index, std::size_t indexStride, std::size_t mostColours,
               bool keepPixels, const KernelTable& kernels, int threads = 1);

    // L*, a*, b* of every colour, in four doubles a colour (the fourth unused: a colour then
    // never straddles two cache lines), with the table's kernels, on up to `threads`
    // threads (each colour on its own, the same doubles); call after build().
    void convert(const KernelTable& kernels, int threads = 1);

    // Writes the pixels back over their numbers: index must be the picture's memory, which
    // build() was told to keep.
    void restore(std::uint32_t* index, std::int32_t width, std::int32_t height, std::size_t stride) const;

    const double* lab() const { return lab_.get() + lab_offset_; }

    // The most that build() and convert() hold for at most mostColours colours, the numbers
    // aside.
    static std::size_t memoryBytes(std::size_t mostColours);

private:
    bool buildOnThreads(const PictureView& picture, std::uint32_t* index, std::size_t indexStride,
                        std::size_t mostColours, bool keepPixels, const KernelTable& kernels, int threads);

    std::vector<std::uint32_t> colours_;  // the 24-bit colours, in order of their numbers
    std::unique_ptr<double[]> lab_;
    std::size_t lab_offset_ = 0;
};

}  // namespace orlivane::kernels

#endif
