#include "common/ItemPool.h"

#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {
constexpr std::size_t SlabSize = std::size_t(2) << 20;
}

TItemPool::TItemPool(std::size_t BlockSize)
    : FBlockSize((BlockSize < sizeof(TFree) ? sizeof(TFree) : BlockSize + alignof(std::max_align_t) - 1) /
                 alignof(std::max_align_t) * alignof(std::max_align_t))
{
}

TItemPool::~TItemPool()
{
    for (void *slab : FSlabs) std::free(slab);
}

void *TItemPool::Allocate()
{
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

void TItemPool::Free(void *Block)
{
    if (!Block) return;
    std::lock_guard lock(FLock);
    auto *node = static_cast<TFree *>(Block);
    node->Next = FFree;
    FFree = node;
}

// ---- TLargeBlock ---------------------------------------------------------------------------

TLargeBlock::TLargeBlock(std::size_t Size) : FSize(Size)
{
    if (Size == 0) return;
#if defined(__linux__)
    if (Size >= SlabSize) {
        void *p = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) {
#if defined(MADV_HUGEPAGE)
            madvise(p, Size, MADV_HUGEPAGE);
#endif
            FData = p;
            FMapped = true;
            return;
        }
    }
#endif
    FData = std::calloc(Size, 1);
    if (!FData) throw std::bad_alloc();
}

TLargeBlock::TLargeBlock(TLargeBlock &&Other) noexcept : FData(Other.FData), FSize(Other.FSize), FMapped(Other.FMapped)
{
    Other.FData = nullptr;
    Other.FSize = 0;
}

TLargeBlock &TLargeBlock::operator=(TLargeBlock &&Other) noexcept
{
    if (this != &Other) {
        Release();
        FData = Other.FData;
        FSize = Other.FSize;
        FMapped = Other.FMapped;
        Other.FData = nullptr;
        Other.FSize = 0;
    }
    return *this;
}

TLargeBlock::~TLargeBlock() { Release(); }

void TLargeBlock::Release()
{
    if (!FData) return;
#if defined(__linux__)
    if (FMapped) {
        munmap(FData, FSize);
        FData = nullptr;
        return;
    }
#endif
    std::free(FData);
    FData = nullptr;
}
