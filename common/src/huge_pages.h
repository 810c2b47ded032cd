#ifndef ORLIVANE_HUGE_PAGES_H
#define ORLIVANE_HUGE_PAGES_H

// Large buffers for big pictures. First touch of fresh memory costs as much as the arithmetic
// on it when it comes in 4 KiB pages; asking for transparent huge pages cuts the page faults
// by 512, but only where the kernel has free 2 MiB blocks: see hugePagesWontStall. Internal:
// neither library exposes it.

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
// of compacting for one. False where none of this can be read. (On a 12 MP run after a
// process that used and freed 700 MB, with free blocks to spare, huge pages that came
// from memory the VM's host had taken back still cost 2-6 ms each, against 0.06 ms for
// ones freed a moment before and about 1 ms for 512 small pages: no probe beforehand
// told the two apart, and faulting in stretches, switching kinds by their cost, lost more
// run after run than it won after other processes.)
bool hugePagesWontStall(std::size_t bytes);

// Asks for huge pages on the whole 2 MiB pages inside [data, data + bytes), where they
// cannot stall; a hint only.
inline void adviseHugePages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHugePage - 1);
    if (end > begin && hugePagesWontStall(end - begin)) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

// Reserves room for n elements in a vector and advises huge pages on it before anything
// touches it, so that the vector's own fill is the first touch. A huge page's worth of
// spare capacity lets the last, partly used huge page be advised as well; only the first
// one, which the vector shares with memory before it, is left in small pages.
template <class Vector>
void reserveWithHugePages(Vector& v, std::size_t n) {
    using T = typename Vector::value_type;
    if (n * sizeof(T) < kHugePage) return;
    v.reserve(n + kHugePage / sizeof(T));
    adviseHugePages(v.data(), v.capacity() * sizeof(T));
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
