#pragma once

#include <cstddef>
#include <stdexcept>
#include <string_view>

#include "platform/LargeMemory.h"

// The program's compressed data (the settings file, the proxy service's list answer) is one
// zlib stream (RFC 1950). Decompression goes through one function, bounded: hostile input
// that inflates without end stops at the limit with an error instead of taking the memory.

// Why a stream could not be decompressed; the message says it in words.
class EDecompressError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Decompressed bytes, in memory that is not zero-filled by the decompression's own writes.
struct TInflated {
    platform::TLargeBlock Block;
    std::size_t Size = 0;
    std::string_view View() const { return std::string_view(Block.Bytes(), Size); }
};

// The one zlib stream that `data` must be, decompressed. Throws EDecompressError for data
// that is not a complete zlib stream, has anything after it, or inflates to more than
// `limit` bytes. Uses libdeflate (about three times zlib's speed) where the build has it.
TInflated InflateZlib(std::string_view data, std::size_t limit);

// The most the proxy service's list answer may decompress to: far above any real list, and a
// bound on what a hostile answer can make the program allocate.
constexpr std::size_t kMaxServiceAnswer = std::size_t(256) << 20;

// The service's answer (one zlib stream) decompressed, within kMaxServiceAnswer; throws
// EDecompressError as InflateZlib does.
inline TInflated InflateServiceAnswer(std::string_view answer) {
    return InflateZlib(answer, kMaxServiceAnswer);
}
