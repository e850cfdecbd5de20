#include "common/ItemPool.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {
constexpr std::size_t SlabSize = std::size_t(2) << 20;
// From this size on a block is mapped on its own: one 2 MiB page then costs less than the
// 64 small ones it replaces would.
constexpr std::size_t MapThreshold = std::size_t(256) << 10;

#if defined(__linux__)
std::size_t MappedSize(std::size_t Size) {
    return (Size + SlabSize - 1) / SlabSize * SlabSize;
}

// A mapping of MappedSize(Size) bytes that starts on a 2 MiB boundary, so that every part of
// it can be a huge page; null when the system refuses.
void *MapAligned(std::size_t Size) {
    const std::size_t size = MappedSize(Size);
    void *p = mmap(nullptr, size + SlabSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t aligned = (at + SlabSize - 1) / SlabSize * SlabSize;
    if (aligned > at) munmap(p, aligned - at);
    if (const std::size_t tail = at + size + SlabSize - (aligned + size))
        munmap(reinterpret_cast<void *>(aligned + size), tail);
#if defined(MADV_HUGEPAGE)
    madvise(reinterpret_cast<void *>(aligned), size, MADV_HUGEPAGE);  // a hint; without it the block works the same
#endif
    return reinterpret_cast<void *>(aligned);
}
#endif
}  // namespace

void *LargeAllocate(std::size_t Size) {
#if defined(__linux__)
    if (Size >= MapThreshold) {
        if (void *p = MapAligned(Size)) return p;
        throw std::bad_alloc();
    }
#endif
    void *p = std::calloc(Size ? Size : 1, 1);
    if (!p) throw std::bad_alloc();
    return p;
}

void LargeFree(void *Block, std::size_t Size) {
    if (!Block) return;
#if defined(__linux__)
    if (Size >= MapThreshold) {
        munmap(Block, MappedSize(Size));
        return;
    }
#endif
    std::free(Block);
}

TItemPool::TItemPool(std::size_t BlockSize)
    : FBlockSize((BlockSize < sizeof(TFree) ? sizeof(TFree) : BlockSize + alignof(std::max_align_t) - 1) /
                 alignof(std::max_align_t) * alignof(std::max_align_t)) {}

TItemPool::~TItemPool() {
    for (void *slab : FSlabs) std::free(slab);
}

void *TItemPool::Allocate() {
    std::lock_guard lock(FLock);
    if (FFree) {
        TFree *block = FFree;
        FFree = block->Next;
        return block;
    }
    if (FCursor == nullptr || std::size_t(FLimit - FCursor) < FBlockSize) {
        void *slab = std::aligned_alloc(SlabSize, SlabSize);
        if (!slab) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        madvise(slab, SlabSize, MADV_HUGEPAGE);  // a hint; without it the slab works the same
#endif
        FSlabs.push_back(slab);
        FCursor = static_cast<char *>(slab);
        FLimit = FCursor + SlabSize;
    }
    void *block = FCursor;
    FCursor += FBlockSize;
    return block;
}

void TItemPool::Free(void *Block) {
    if (!Block) return;
    std::lock_guard lock(FLock);
    auto *node = static_cast<TFree *>(Block);
    node->Next = FFree;
    FFree = node;
}

// ---- TLargeBlock ---------------------------------------------------------------------------

TLargeBlock::TLargeBlock(std::size_t Size) : FData(Size ? LargeAllocate(Size) : nullptr), FSize(Size) {}

TLargeBlock::TLargeBlock(TLargeBlock &&Other) noexcept : FData(Other.FData), FSize(Other.FSize) {
    Other.FData = nullptr;
    Other.FSize = 0;
}

TLargeBlock &TLargeBlock::operator=(TLargeBlock &&Other) noexcept {
    if (this != &Other) {
        Release();
        FData = Other.FData;
        FSize = Other.FSize;
        Other.FData = nullptr;
        Other.FSize = 0;
    }
    return *this;
}

TLargeBlock::~TLargeBlock() {
    Release();
}

void TLargeBlock::Release() {
    LargeFree(FData, FSize);
    FData = nullptr;
    FSize = 0;
}
