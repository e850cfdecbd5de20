#include "platform/LargeMemory.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace platform {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
// Below this the heap's reused blocks serve as well.
constexpr std::size_t kMapFrom = std::size_t(256) << 10;

#if defined(__linux__)
std::size_t MappedSize(std::size_t size) {
    return (size + kHugePage - 1) / kHugePage * kHugePage;
}

// A mapping of MappedSize(size) bytes that starts on a 2 MiB boundary, so that every part of
// it can be a huge page; null when the system refuses.
void *MapAligned(std::size_t size) {
    const std::size_t mapped = MappedSize(size);
    if (mapped < size || mapped + kHugePage < mapped) return nullptr;
    void *p = mmap(nullptr, mapped + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t aligned = (at + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > at) munmap(p, aligned - at);
    if (const std::size_t tail = at + kHugePage - aligned) munmap(reinterpret_cast<void *>(aligned + mapped), tail);
#if defined(MADV_HUGEPAGE)
    madvise(reinterpret_cast<void *>(aligned), mapped, MADV_HUGEPAGE);  // a hint; the block works without it
#endif
    return reinterpret_cast<void *>(aligned);
}
#endif

}  // namespace

std::size_t LargeSize(std::size_t size) {
#if defined(__linux__)
    if (size >= kMapFrom) return MappedSize(size);
#endif
    return size;
}

void *LargeAllocate(std::size_t size) {
    if (size >= kMapFrom) {
#if defined(__linux__)
        if (void *p = MapAligned(size)) return p;
        throw std::bad_alloc();
#elif defined(_WIN32)
        // Committed on first touch, like a mapping; large pages need a privilege users lack.
        if (void *p = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE)) return p;
        throw std::bad_alloc();
#endif
    }
    void *p = std::calloc(size ? size : 1, 1);
    if (!p) throw std::bad_alloc();
    return p;
}

void LargeFree(void *block, std::size_t size) noexcept {
    if (!block) return;
    if (size >= kMapFrom) {
#if defined(__linux__)
        munmap(block, MappedSize(size));
        return;
#elif defined(_WIN32)
        VirtualFree(block, 0, MEM_RELEASE);
        return;
#endif
    }
    std::free(block);
}

}  // namespace platform
