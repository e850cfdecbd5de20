#pragma once

#include <cstddef>
#include <mutex>
#include <new>
#include <vector>

// Fixed-size blocks for objects that come by the hundred thousand (the entries of a proxy
// list read from a large page). Blocks are carved from 2 MiB slabs which, on Linux, are
// offered for transparent huge pages: a large list then costs a few hundred page faults
// rather than tens of thousands. Freed blocks are reused; slabs stay for the program's life.
class TItemPool {
public:
    explicit TItemPool(std::size_t BlockSize);
    TItemPool(const TItemPool &) = delete;
    TItemPool &operator=(const TItemPool &) = delete;
    ~TItemPool();

    std::size_t BlockSize() const { return FBlockSize; }
    void *Allocate();
    void Free(void *Block);

private:
    struct TFree {
        TFree *Next;
    };
    const std::size_t FBlockSize;
    std::mutex FLock;
    TFree *FFree = nullptr;
    char *FCursor = nullptr;  // the unused rest of the newest slab
    char *FLimit = nullptr;
    std::vector<void *> FSlabs;
};

// Memory for blocks of hundreds of kilobytes and more that are touched all over: on Linux a
// mapping aligned to 2 MiB and offered for transparent huge pages (on this kind of machine a
// 4 KiB page fault can cost tens of microseconds, a 2 MiB one hardly more), elsewhere the
// heap. Zero-filled. LargeFree needs the size LargeAllocate was given.
void *LargeAllocate(std::size_t Size);
void LargeFree(void *Block, std::size_t Size);

// An allocator for vectors that can grow to megabytes (the items of a list read from a large
// page): small arrays come from the heap, large ones from LargeAllocate.
template <class T>
struct TLargeAllocator {
    using value_type = T;
    TLargeAllocator() = default;
    template <class U>
    TLargeAllocator(const TLargeAllocator<U> &) noexcept {}
    T *allocate(std::size_t n) { return static_cast<T *>(LargeAllocate(n * sizeof(T))); }
    void deallocate(T *p, std::size_t n) noexcept { LargeFree(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const TLargeAllocator<U> &) const noexcept {
        return true;
    }
};

// A large zero-filled block of memory, offered for transparent huge pages on Linux: for
// tables and buffers of many megabytes that are touched all over (a hash index, a list
// read into memory), where a page fault per 4 KiB would cost more than the work itself.
class TLargeBlock {
public:
    TLargeBlock() = default;
    explicit TLargeBlock(std::size_t Size);
    TLargeBlock(const TLargeBlock &) = delete;
    TLargeBlock &operator=(const TLargeBlock &) = delete;
    TLargeBlock(TLargeBlock &&Other) noexcept;
    TLargeBlock &operator=(TLargeBlock &&Other) noexcept;
    ~TLargeBlock();

    void *Data() const { return FData; }
    std::size_t Size() const { return FSize; }

private:
    void Release();
    void *FData = nullptr;
    std::size_t FSize = 0;
};
