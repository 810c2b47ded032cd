#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <vector>

#include "huge_pages.h"
#include "kernel_table.h"
#include "lab_math.h"
#include "saliency_kernels.h"

namespace orlivane {

namespace lab {

#ifdef ORLIVANE_POW_EXCEPTIONS
double portablePow(double base, double exponent);  // glibc's results, where the library is another
#endif

namespace {
// Read through a volatile pointer so that no call can be folded at compile time.
#ifdef ORLIVANE_POW_EXCEPTIONS
double (*volatile powFunction)(double, double) = &portablePow;
#else
double (*volatile powFunction)(double, double) = &::pow;
#endif
}  // namespace

double libraryPow(double base, double exponent) { return powFunction(base, exponent); }

}  // namespace lab

// The sRGB curve depends on the channel byte alone: 256 values, the same doubles as computed
// per pixel.
const double* lab::linearTable() {
    static const std::array<double, 256> table = [] {
        std::array<double, 256> t{};
        for (unsigned i = 0; i < 256; ++i) t[i] = lab::linearChannel(i);
        return t;
    }();
    return table.data();
}

// L*a*b* triples of recently seen colours, direct-mapped. A triple depends on the 24-bit
// colour alone, so a copy from the cache is the same doubles as a conversion. Photographs
// repeat most of their colours; a picture whose colours do not repeat turns the cache off
// for a stretch (its lookups would cost without ever paying).
class kernels::ColourCache {
public:
    static constexpr std::size_t kMinPixels = std::size_t{1} << 18;  // smaller pictures skip it

    // The slots come on huge pages where the cache is large: in small pages, filling a few
    // megabytes of fresh memory costs as much as converting a megapixel's misses.
    ColourCache(std::size_t picturePixels, ConvertToLabKernel* convert)
        : convertUncached_(convert),
          shift_(32 - slotBits(picturePixels)),
          slotCount_(std::size_t{1} << slotBits(picturePixels)),
          slotMemory_(slotCount_),
          slots_(slotMemory_.data()) {
        for (std::size_t i = 0; i < slotCount_; ++i) new (&slots_[i]) Slot{};
    }

    void convert(const std::uint32_t* pixels, std::size_t n, double* L, double* a, double* b) noexcept {
        for (std::size_t start = 0; start < n; start += kBlock) {
            const std::size_t m = std::min(kBlock, n - start);
            if (skipBlocks_ > 0) {
                --skipBlocks_;
                convertUncached_(pixels + start, m, L + start, a + start, b + start);
            } else {
                convertBlock(pixels + start, m, L + start, a + start, b + start);
            }
        }
    }

    static std::size_t memoryBytes(std::size_t picturePixels) {
        return sizeof(ColourCache) + (std::size_t{1} << slotBits(picturePixels)) * sizeof(Slot);
    }

private:
    static constexpr std::size_t kBlock = 512;
    static constexpr std::size_t kAhead = 32;  // pixels between a slot's prefetch and its use
    static constexpr int kMostSlotBits = 17;
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;  // no 24-bit colour
    static constexpr std::size_t kFirstSkip = 8;
    static constexpr std::size_t kLongestSkip = 1024;

    struct Slot {
        std::uint32_t colour = kEmpty;
        double L = 0, a = 0, b = 0;
    };

    std::size_t slotOf(std::uint32_t colour) const { return (colour * kHashMultiplier) >> shift_; }

    void convertBlock(const std::uint32_t* pixels, std::size_t m, double* L, double* a, double* b) noexcept {
        // Copy what the cache holds (a wrong copy is overwritten below), then list the misses:
        // two passes, so that no load waits for the outcome of the one before it.
        for (std::size_t j = 0; j < m; ++j) {
            if (j + kAhead < m) __builtin_prefetch(&slots_[slotOf(pixels[j + kAhead] & 0xFFFFFF)]);
            const std::uint32_t colour = pixels[j] & 0xFFFFFF;
            const Slot& slot = slots_[slotOf(colour)];
            L[j] = slot.L;
            a[j] = slot.a;
            b[j] = slot.b;
            missed_[j] = slot.colour != colour;
        }
        std::size_t misses = 0;
        for (std::size_t j = 0; j < m; ++j) {
            missIndex_[misses] = static_cast<std::uint16_t>(j);
            missColour_[misses] = pixels[j] & 0xFFFFFF;
            misses += missed_[j];
        }
        if (misses > 0) {
            convertUncached_(missColour_, misses, missL_, missA_, missB_);
            for (std::size_t k = 0; k < misses; ++k) {
                const std::size_t j = missIndex_[k];
                L[j] = missL_[k];
                a[j] = missA_[k];
                b[j] = missB_[k];
                slots_[slotOf(missColour_[k])] = {missColour_[k], missL_[k], missA_[k], missB_[k]};
            }
        }
        // Under a quarter hit: off for a while, twice as long after each miss-heavy probe, so
        // that a picture whose colours never repeat soon pays almost nothing for the cache.
        if (misses * 4 > m * 3) {
            skipBlocks_ = nextSkip_;
            nextSkip_ = std::min(2 * nextSkip_, kLongestSkip);
        } else {
            nextSkip_ = kFirstSkip;
        }
    }

    // One slot for every 8 to 16 pixels, so that filling the cache stays a small part
    // of the work: a 12-megapixel photograph has some 400,000 colours.
    static int slotBits(std::size_t picturePixels) {
        int bits = 1;
        while (bits < kMostSlotBits && (std::size_t{8} << (bits + 1)) <= picturePixels) ++bits;
        return bits;
    }

    ConvertToLabKernel* convertUncached_;
    int shift_;
    std::size_t slotCount_;
    memory::Buffer<Slot> slotMemory_;
    Slot* slots_;
    std::size_t skipBlocks_ = 0;
    std::size_t nextSkip_ = kFirstSkip;
    bool missed_[kBlock];
    std::uint16_t missIndex_[kBlock];
    std::uint32_t missColour_[kBlock];
    double missL_[kBlock], missA_[kBlock], missB_[kBlock];
};

kernels::LabConverter::LabConverter(std::size_t picturePixels, const KernelTable& kernels)
    : convert_(kernels.convertToLab) {
    if (picturePixels >= ColourCache::kMinPixels) cache_ = std::make_unique<ColourCache>(picturePixels, convert_);
}

kernels::LabConverter::~LabConverter() = default;

std::size_t kernels::LabConverter::memoryBytes(std::size_t picturePixels) {
    return picturePixels >= ColourCache::kMinPixels ? ColourCache::memoryBytes(picturePixels) : 0;
}

void kernels::LabConverter::convert(const std::uint32_t* pixels, std::size_t n, double* L, double* a,
                                    double* b) noexcept {
    if (cache_) cache_->convert(pixels, n, L, a, b);
    else convert_(pixels, n, L, a, b);
}

void kernels::convertToLab(const std::uint32_t* pixels, std::size_t n, double* L, double* a, double* b) {
    LabConverter(n, currentKernels()).convert(pixels, n, L, a, b);
}

}  // namespace orlivane
