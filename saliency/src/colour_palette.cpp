#include "colour_palette.h"

#include <algorithm>
#include <new>

#include "kernel_table.h"

namespace orlivane::kernels {

namespace {

constexpr std::uint32_t kNoNumber = 0xFFFFFFFFu;
// Colours allowed before their share of the pixels seen so far counts.
constexpr std::size_t kFreeColours = 1 << 16;
constexpr std::size_t kAhead = 32;

struct Slot {
    std::uint32_t key;
    std::uint32_t number;
};

// Pixel values to their numbers: open addressing, linear probing, kept under half full.
class NumberTable {
public:
    NumberTable() { resize(12); }

    std::size_t slotOf(std::uint32_t key) const { return (key * kHashMultiplier) >> shift_; }
    void prefetch(std::uint32_t key) const { __builtin_prefetch(&slots_[slotOf(key)]); }

    // The number of `key`, or kNoNumber with `at` the slot to put it in.
    std::uint32_t find(std::uint32_t key, std::size_t& at) const {
        std::size_t i = slotOf(key);
        while (slots_[i].number != kNoNumber && slots_[i].key != key) i = (i + 1) & mask_;
        at = i;
        return slots_[i].number;
    }

    void insert(std::size_t at, std::uint32_t key, std::uint32_t number) {
        slots_[at] = {key, number};
        if (2 * (++count_) > slots_.size()) resize(bits_ + 1);
    }

private:
    void resize(int bits) {
        std::vector<Slot> old(std::size_t{1} << bits, Slot{0, kNoNumber});
        old.swap(slots_);
        bits_ = bits;
        shift_ = 32 - bits;
        mask_ = slots_.size() - 1;
        for (const Slot& s : old) {
            if (s.number == kNoNumber) continue;
            std::size_t at = 0;
            find(s.key, at);
            slots_[at] = s;
        }
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
    std::size_t mask_ = 0;
    int bits_ = 0;
    int shift_ = 32;
};

}  // namespace

bool ColourPalette::build(const PictureView& picture, std::uint32_t* index, std::size_t indexStride,
                          std::size_t mostColours) {
    colours_.clear();
    lab_.clear();
    const bool inPlace = index == picture.pixels;
    const std::size_t w = static_cast<std::size_t>(picture.width);
    std::int32_t y = 0;
    std::size_t x = 0;
    // Puts back the pixels already numbered, so that a failure leaves the picture as it was.
    auto undo = [&] {
        if (!inPlace) return;
        for (std::int32_t row = 0; row <= y && row < picture.height; ++row) {
            std::uint32_t* out = index + static_cast<std::size_t>(row) * indexStride;
            const std::size_t end = row < y ? w : x;
            for (std::size_t i = 0; i < end; ++i) out[i] = colours_[out[i]];
        }
    };
    try {
        NumberTable table;
        std::size_t seen = 0;
        for (; y < picture.height; ++y) {
            const std::uint32_t* row = picture.pixels + static_cast<std::size_t>(y) * picture.stride;
            std::uint32_t* out = index + static_cast<std::size_t>(y) * indexStride;
            seen += w;
            std::uint32_t last = ~row[0];  // differs from the first pixel: it is looked up
            std::uint32_t lastNumber = 0;
            for (x = 0; x < w; ++x) {
                // Read before the number is written: out may be row itself.
                const std::uint32_t pixel = row[x];
                if (pixel != last) {
                    if (x + kAhead < w) table.prefetch(row[x + kAhead]);
                    std::size_t at = 0;
                    lastNumber = table.find(pixel, at);
                    if (lastNumber == kNoNumber) {
                        // Far more colours than a photograph has: not worth numbering.
                        if (colours_.size() == mostColours || colours_.size() > seen / 4 + kFreeColours) {
                            undo();
                            colours_.clear();
                            return false;
                        }
                        lastNumber = static_cast<std::uint32_t>(colours_.size());
                        colours_.push_back(pixel);
                        table.insert(at, pixel, lastNumber);
                    }
                    last = pixel;
                }
                out[x] = lastNumber;
            }
        }
    } catch (const std::bad_alloc&) {
        undo();
        colours_.clear();
        throw;
    }
    return true;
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
