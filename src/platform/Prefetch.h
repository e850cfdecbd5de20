#pragma once

// VT_PREFETCH(address): starts fetching the cache line at `address` ahead of its use, so that
// a look-up's memory latency overlaps other work; nothing where the compiler has no such hint.
#if defined(__GNUC__) || defined(__clang__)
#define VT_PREFETCH(address) __builtin_prefetch(address)
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
#include <xmmintrin.h>
#define VT_PREFETCH(address) _mm_prefetch(reinterpret_cast<const char *>(address), _MM_HINT_T0)
#else
#define VT_PREFETCH(address) ((void)(address))
#endif
