// The memory a computation is given: a workspace kept from call to call, or a vector sized
// for the map.

#include <new>
#include <vector>

#include "huge_pages.h"
#include "orlivane/saliency.h"
#include "orlivane/size_rule.h"

namespace orlivane {

struct SaliencyWorkspace::Memory {
    std::unique_ptr<memory::Buffer<double>> block;
    std::size_t capacity = 0;
};

SaliencyWorkspace::SaliencyWorkspace() : memory_(std::make_unique<Memory>()) {}
SaliencyWorkspace::~SaliencyWorkspace() = default;
SaliencyWorkspace::SaliencyWorkspace(SaliencyWorkspace&&) noexcept = default;
SaliencyWorkspace& SaliencyWorkspace::operator=(SaliencyWorkspace&&) noexcept = default;

std::size_t SaliencyWorkspace::capacity() const { return memory_ ? memory_->capacity : 0; }

double* SaliencyWorkspace::reserve(std::size_t count) {
    if (!memory_) memory_ = std::make_unique<Memory>();
    if (memory_->capacity < count) {
        memory_->block.reset();  // the old block goes first: never both at once
        memory_->capacity = 0;
        memory_->block = std::make_unique<memory::Buffer<double>>(count);
        memory_->capacity = count;
    }
    return memory_->block ? memory_->block->data() : nullptr;
}

Status computeSaliencyMap(const PictureView& picture, std::vector<double>& map, bool normalise) noexcept {
    return computeSaliencyMap(picture, map, SaliencyOptions{normalise, 1});
}

Status computeSaliencyMap(const PictureView& picture, std::vector<double>& map,
                          const SaliencyOptions& options) noexcept {
    map.clear();
    if (!withinSizeRule(picture.width, picture.height)) return Status::UnsupportedSize;
    const std::size_t n = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
    // Refused before a byte of the map is sized: a declared size is no promise of pixels.
    if (n > 0 && (picture.pixels == nullptr || picture.stride < static_cast<std::size_t>(picture.width)))
        return Status::SizeMismatch;
    if (options.threads < 1) return Status::UnsupportedThreads;
    try {
        if (map.capacity() < n) {
            std::vector<double> fresh;
            memory::reserveWithHugePages(fresh, n);
            map.swap(fresh);
        }
        map.resize(n);
    } catch (const std::bad_alloc&) {
        return Status::OutOfMemory;
    }
    const Status status = computeSaliencyMap(picture, map.data(), n, options);
    if (status != Status::Ok) map.clear();
    return status;
}

}  // namespace orlivane
