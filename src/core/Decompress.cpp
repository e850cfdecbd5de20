#include "core/Decompress.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#if defined(VT_HAVE_LIBDEFLATE)
#include <libdeflate.h>
#endif

namespace {

std::string Mebibytes(std::size_t bytes) {
    return std::to_string(bytes >> 20) + " MiB";
}

#if defined(VT_HAVE_LIBDEFLATE)
// The whole stream in one call, into a block far larger than real data expands to (address
// space only: pages are touched as they are written). False for anything short of one
// complete stream that fills `data` exactly and fits; zlib then says what is wrong.
bool InflateAtOnce(std::string_view data, std::size_t limit, TInflated &out) {
    const std::size_t capacity = std::min(limit, std::max<std::size_t>(data.size() * 32, std::size_t(1) << 20));
    libdeflate_decompressor *d = libdeflate_alloc_decompressor();
    if (!d) return false;
    platform::TLargeBlock block(capacity);
    std::size_t in = 0, produced = 0;
    const libdeflate_result rc =
        libdeflate_zlib_decompress_ex(d, data.data(), data.size(), block.Data(), capacity, &in, &produced);
    libdeflate_free_decompressor(d);
    if (rc == LIBDEFLATE_INSUFFICIENT_SPACE && capacity == limit)
        throw EDecompressError("the data is larger than " + Mebibytes(limit) + " uncompressed");
    if (rc != LIBDEFLATE_SUCCESS || in != data.size()) return false;
    out.Block = std::move(block);
    out.Size = produced;
    return true;
}
#endif

// zlib's streaming inflate into a block that doubles as it fills, up to `limit`.
TInflated InflateStreaming(std::string_view data, std::size_t limit) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw EDecompressError("cannot start decompression");
    struct TEnd {
        z_stream &Z;
        ~TEnd() { inflateEnd(&Z); }
    } end{z};
    TInflated out;
    std::size_t capacity = std::min(limit, std::max<std::size_t>(data.size() * 8, 4096));
    out.Block = platform::TLargeBlock(capacity);
    std::size_t fed = 0;
    int rc = Z_OK;
    for (;;) {
        if (z.avail_in == 0 && fed < data.size()) {
            const std::size_t n = std::min<std::size_t>(data.size() - fed, UINT_MAX);
            z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data() + fed));
            z.avail_in = static_cast<uInt>(n);
            fed += n;
        }
        if (out.Size == capacity) {
            if (capacity == limit) {
                // Full: one byte more decides whether the stream goes on.
                Bytef probe;
                z.next_out = &probe;
                z.avail_out = 1;
                rc = inflate(&z, Z_NO_FLUSH);
                if (z.avail_out == 0)
                    throw EDecompressError("the data is larger than " + Mebibytes(limit) + " uncompressed");
                if (rc != Z_OK) break;
                if (z.avail_in == 0 && fed == data.size()) break;
                continue;
            }
            const std::size_t bigger = capacity > limit / 2 ? limit : capacity * 2;
            platform::TLargeBlock grown(bigger);
            std::memcpy(grown.Data(), out.Block.Data(), out.Size);
            out.Block = std::move(grown);
            capacity = bigger;
        }
        z.next_out = reinterpret_cast<Bytef *>(out.Block.Bytes() + out.Size);
        z.avail_out = static_cast<uInt>(std::min<std::size_t>(capacity - out.Size, UINT_MAX));
        const uInt before = z.avail_out;
        rc = inflate(&z, Z_NO_FLUSH);
        out.Size += before - z.avail_out;
        if (rc == Z_STREAM_END) break;
        if (rc == Z_BUF_ERROR && z.avail_in == 0 && fed < data.size()) continue;
        if (rc != Z_OK) break;  // Z_BUF_ERROR: the input ended before the stream
    }
    if (rc != Z_STREAM_END) {
        if (rc == Z_OK || rc == Z_BUF_ERROR) throw EDecompressError("the compressed data is truncated");
        throw EDecompressError(std::string("the data is not a valid zlib stream") +
                               (z.msg ? std::string(": ") + z.msg : std::string()));
    }
    if (z.avail_in != 0 || fed != data.size()) throw EDecompressError("unexpected data after the compressed stream");
    return out;
}

}  // namespace

TInflated InflateZlib(std::string_view data, std::size_t limit) {
#if defined(VT_HAVE_LIBDEFLATE)
    TInflated out;
    if (InflateAtOnce(data, limit, out)) return out;
#endif
    return InflateStreaming(data, limit);
}
