#include "skin/gsLargeImage.h"

#include <QColorSpace>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/LargeMemory.h"

// Image memory is recycled: a window skin rebuilds several full-size images at every resize
// step, a fade makes a frame per tick and a menu its layers at every opening, and fresh
// memory costs a page fault per 4 KiB on first touch (tens of milliseconds per rebuild on a
// loaded virtual machine). A block goes back to the pool only when the last QImage that uses
// it is gone, so sharing stays safe.
namespace {

struct TBlock {
    void *Data;
    std::size_t Size;
};

struct TPool {
    std::mutex Lock;
    std::vector<TBlock *> Free;
    std::size_t FreeBytes = 0;
    static constexpr std::size_t kLimit = std::size_t(48) << 20;  // free blocks kept at most
    static constexpr std::size_t kSmall = std::size_t(64) << 10;  // below this the heap is cheap enough
};

TPool &Pool() {
    static auto *pool = new TPool;  // never destroyed: images may outlive static destructors
    return *pool;
}

void Return(void *info) {
    auto *block = static_cast<TBlock *>(info);
    TPool &pool = Pool();
    {
        std::lock_guard<std::mutex> guard(pool.Lock);
        if (pool.FreeBytes + block->Size <= TPool::kLimit) {
            pool.Free.push_back(block);
            pool.FreeBytes += block->Size;
            return;
        }
    }
    platform::LargeFree(block->Data, block->Size);
    delete block;
}

TBlock *Take(std::size_t bytes) {
    TPool &pool = Pool();
    {
        std::lock_guard<std::mutex> guard(pool.Lock);
        // The smallest free block that fits without wasting more than its size again.
        auto best = pool.Free.end();
        for (auto it = pool.Free.begin(); it != pool.Free.end(); ++it)
            if ((*it)->Size >= bytes && (*it)->Size <= 2 * bytes &&
                (best == pool.Free.end() || (*it)->Size < (*best)->Size))
                best = it;
        if (best != pool.Free.end()) {
            TBlock *block = *best;
            pool.FreeBytes -= block->Size;
            pool.Free.erase(best);
            return block;
        }
    }
    return new TBlock{platform::LargeAllocate(bytes), bytes};
}

}  // namespace

QImage NewLargeImage(int Width, int Height, QImage::Format Format) {
    if (Width > 0 && Height > 0) {
        const int depth = QImage::toPixelFormat(Format).bitsPerPixel();
        // Scan lines padded to 32 bits, as QImage's own.
        const qsizetype line = ((qsizetype(Width) * depth + 31) / 32) * 4;
        const std::size_t size = std::size_t(line) * std::size_t(Height);
        if (size >= TPool::kSmall && depth > 0) {
            TBlock *block = Take(size);
            QImage image(static_cast<uchar *>(block->Data), Width, Height, line, Format, Return, block);
            if (!image.isNull()) return image;
            Return(block);
        }
    }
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
