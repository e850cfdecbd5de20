#include "skin/gsLargeImage.h"

#include <QColorSpace>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

#if defined(__linux__)
constexpr std::size_t kHugePage = std::size_t(2) << 20;
// Below this an image fits the heap's reused blocks well enough.
constexpr std::size_t kFrom = std::size_t(256) << 10;

struct TMapping {
    void *Data;
    std::size_t Size;
};

// Released mappings kept for reuse; the last copy of an image may die on any thread.
constexpr std::size_t kKept = 8;
std::mutex &KeptLock() {
    static std::mutex lock;
    return lock;
}
std::vector<TMapping *> &Kept() {
    static auto *kept = new std::vector<TMapping *>();  // never destroyed: images may outlive statics
    return *kept;
}

void Unmap(void *info) {
    auto *m = static_cast<TMapping *>(info);
    {
        std::lock_guard<std::mutex> lock(KeptLock());
        if (Kept().size() < kKept) {
            Kept().push_back(m);
            return;
        }
    }
    munmap(m->Data, m->Size);
    delete m;
}

TMapping *Reuse(std::size_t size) {
    std::lock_guard<std::mutex> lock(KeptLock());
    auto &kept = Kept();
    for (std::size_t i = kept.size(); i-- > 0;) {
        if (kept[i]->Size == size) {
            TMapping *m = kept[i];
            kept.erase(kept.begin() + std::ptrdiff_t(i));
            return m;
        }
    }
    return nullptr;
}

// A mapping of Size bytes rounded up to whole huge pages, starting on a huge-page boundary.
TMapping *MapAligned(std::size_t Size) {
    const std::size_t size = (Size + kHugePage - 1) / kHugePage * kHugePage;
    if (TMapping *m = Reuse(size)) return m;
    void *p = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t aligned = (at + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > at) munmap(p, aligned - at);
    if (const std::size_t tail = at + kHugePage - aligned) munmap(reinterpret_cast<void *>(aligned + size), tail);
#if defined(MADV_HUGEPAGE)
    madvise(reinterpret_cast<void *>(aligned), size, MADV_HUGEPAGE);
#endif
    return new TMapping{reinterpret_cast<void *>(aligned), size};
}
#endif

}  // namespace

QImage NewLargeImage(int Width, int Height, QImage::Format Format) {
#if defined(__linux__)
    if (Width > 0 && Height > 0) {
        const int depth = QImage::toPixelFormat(Format).bitsPerPixel();
        // Scan lines padded to 32 bits, as QImage's own.
        const qsizetype line = ((qsizetype(Width) * depth + 31) / 32) * 4;
        const std::size_t size = std::size_t(line) * std::size_t(Height);
        if (size >= kFrom && depth > 0) {
            if (TMapping *m = MapAligned(size)) {
                QImage image(static_cast<uchar *>(m->Data), Width, Height, line, Format, Unmap, m);
                if (!image.isNull()) return image;
                Unmap(m);
            }
        }
    }
#endif
    return QImage(Width, Height, Format);
}

QImage CopyToLargeImage(const QImage &Source) {
    if (Source.isNull()) return Source;
    QImage copy = NewLargeImage(Source.width(), Source.height(), Source.format());
    const qsizetype bytes = std::min(copy.bytesPerLine(), Source.bytesPerLine());
    for (int y = 0; y < Source.height(); ++y) std::memcpy(copy.scanLine(y), Source.constScanLine(y), size_t(bytes));
    copy.setDevicePixelRatio(Source.devicePixelRatio());
    copy.setDotsPerMeterX(Source.dotsPerMeterX());
    copy.setDotsPerMeterY(Source.dotsPerMeterY());
    copy.setColorTable(Source.colorTable());
    copy.setColorSpace(Source.colorSpace());
    return copy;
}
