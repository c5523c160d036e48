// Finding one byte value in a run of bytes, as std::memchr does. The C library's memchr is fast
// on Linux but a byte-at-a-time loop in the Windows runtime the program is linked against, and
// the feed reader calls it once per line: this search compares sixteen bytes a step wherever
// SSE2 is there (every x86-64 processor) and leaves the rest to memchr.
//
// Pure function; safe from any thread.
#pragma once

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zf::text {

// The first `byte` in [begin, begin + size), or nullptr.
inline const char* FindByte(const char* begin, std::size_t size, char byte) {
#if defined(__SSE2__)
  const char* p = begin;
  const char* const end = begin + size;
  const __m128i wanted = _mm_set1_epi8(byte);
  for (; end - p >= 16; p += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int hits = _mm_movemask_epi8(_mm_cmpeq_epi8(chunk, wanted));
    if (hits != 0) return p + __builtin_ctz(static_cast<unsigned>(hits));
  }
  for (; p < end; ++p) {
    if (*p == byte) return p;
  }
  return nullptr;
#else
  return static_cast<const char*>(std::memchr(begin, byte, size));
#endif
}

}  // namespace zf::text
