#pragma once

#include <cstddef>

// Memory for blocks of hundreds of kilobytes and more that are touched all over (a list read
// into memory, a decompressed settings stream, a window-sized image). On Linux such a block
// is a mapping aligned to 2 MiB and offered for transparent huge pages: on this kind of
// machine a 4 KiB page fault can cost tens of microseconds and a 2 MiB one hardly more.
// Smaller blocks, and other systems, use the heap. Blocks are zero-filled, and pages not
// touched cost address space only.
namespace platform {

// Throws std::bad_alloc when the system refuses. LargeFree needs the size LargeAllocate
// was given.
void *LargeAllocate(std::size_t size);
void LargeFree(void *block, std::size_t size) noexcept;
// The bytes a block asked for with `size` takes in fact (on Linux, from a few hundred
// kilobytes on, whole 2 MiB pages, each faulted in at its first touch): an array that grows
// may as well take them all at once rather than fault in a new block's first page for a
// fraction of it.
std::size_t LargeSize(std::size_t size);

// One such block, owned.
class TLargeBlock {
public:
    TLargeBlock() = default;
    explicit TLargeBlock(std::size_t size) : FData(size ? LargeAllocate(size) : nullptr), FSize(size) {}
    TLargeBlock(const TLargeBlock &) = delete;
    TLargeBlock &operator=(const TLargeBlock &) = delete;
    TLargeBlock(TLargeBlock &&other) noexcept : FData(other.FData), FSize(other.FSize) {
        other.FData = nullptr;
        other.FSize = 0;
    }
    TLargeBlock &operator=(TLargeBlock &&other) noexcept {
        if (this != &other) {
            LargeFree(FData, FSize);
            FData = other.FData;
            FSize = other.FSize;
            other.FData = nullptr;
            other.FSize = 0;
        }
        return *this;
    }
    ~TLargeBlock() { LargeFree(FData, FSize); }

    void *Data() const { return FData; }
    char *Bytes() const { return static_cast<char *>(FData); }
    std::size_t Size() const { return FSize; }

private:
    void *FData = nullptr;
    std::size_t FSize = 0;
};

// An allocator for arrays that can grow to megabytes (the items of a list read from a large
// page): small ones come from the heap, large ones from LargeAllocate.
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

}  // namespace platform
