#ifndef ORLIVANE_HUGE_PAGES_H
#define ORLIVANE_HUGE_PAGES_H

// Large buffers for big pictures. First touch of fresh memory costs as much as the arithmetic
// on it when it comes in 4 KiB pages; asking for transparent huge pages cuts the page faults
// by 512, but only where the kernel has free 2 MiB blocks that are quick to hand out: see
// takeHugePages. Internal: neither library exposes it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace orlivane::memory {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Whether advising huge pages on `bytes` more cannot make their page faults wait for the
// kernel to compact memory. With `defrag` at `defer` or `never` a fault never compacts
// directly, so the advice is always worth it. Otherwise (Debian's `madvise`,
// `defer+madvise`, `always`) it is taken only while the free 2 MiB blocks (orders 9 and up
// in /proc/buddyinfo) hold the request twice over: such faults find a free block instead
// of compacting for one. False where none of this can be read.
bool hugePagesWontStall(std::size_t bytes);

// Huge pages on the whole 2 MiB pages of [begin, begin + bytes), 2 MiB aligned, where they
// cannot stall, each faulted in at once in order. A free block may be memory the machine
// (a VM's host) has yet to back, and such a huge page takes far longer to fault in than
// its 512 small pages; after another process used much memory in small pages, the first
// few huge pages come warm and the later ones cold. So from the first that takes longer
// than its small pages would, the rest of the range takes small pages. Each range decides
// for itself: turning huge pages off for the whole process at one cold block slowed a
// batch of small pictures. Figures in bench/README.md. A hint only.
void takeHugePages(void* begin, std::size_t bytes);

// Asks for huge pages on the whole 2 MiB pages inside [data, data + bytes); a hint only.
inline void adviseHugePages(void* data, std::size_t bytes) {
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHugePage - 1);
    if (end > begin) takeHugePages(reinterpret_cast<void*>(begin), end - begin);
}

// Reserves room for n elements in a vector and takes huge pages for them before the
// vector's own fill. A huge page's worth of spare capacity lets the last, partly used huge
// page be taken as well; only the first one, which the vector shares with memory before
// it, is left in small pages.
template <class Vector>
void reserveWithHugePages(Vector& v, std::size_t n) {
    using T = typename Vector::value_type;
    if (n * sizeof(T) < kHugePage) return;
    v.reserve(n + kHugePage / sizeof(T));
    // Up to the end of the huge page that holds the last of the n: huge pages are faulted
    // in as they are taken, and the spare beyond it would never be touched.
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(v.data());
    const std::uintptr_t used = (start + n * sizeof(T) + kHugePage - 1) & ~(kHugePage - 1);
    adviseHugePages(v.data(), used - start);
}

// Uninitialised memory for `bytes`, 2 MiB aligned with huge pages advised when large;
// release it with std::free. Throws std::bad_alloc when it cannot be had.
inline void* allocateBuffer(std::size_t bytes) {
    if (bytes > SIZE_MAX - kHugePage) throw std::bad_alloc();
    const bool large = bytes >= kHugePage;
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* p = large ? std::aligned_alloc(kHugePage, rounded) : std::malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr) throw std::bad_alloc();
    if (large) adviseHugePages(p, rounded);  // the last huge page too, though partly used
    return p;
}

// n uninitialised values from allocateBuffer. Owns its memory.
template <class T>
class Buffer {
public:
    explicit Buffer(std::size_t n) : data_(static_cast<T*>(allocateBuffer(checkedBytes(n)))) {}

    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }

private:
    static std::size_t checkedBytes(std::size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        return n * sizeof(T);
    }
    struct Free {
        void operator()(T* p) const { std::free(p); }
    };
    std::unique_ptr<T, Free> data_;
};

}  // namespace orlivane::memory

#endif
