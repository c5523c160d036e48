// Compressed answers for tests of hostile servers: a gzip stream that expands to many times
// its size.
#pragma once

#include <zlib.h>

#include <stdexcept>
#include <string>

namespace zf::testing {

// A gzip member that decompresses to `expanded` bytes of `fill` (about 1000 times smaller).
inline std::string GzipBomb(std::size_t expanded, char fill = '0') {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  const std::string chunk(1 << 20, fill);
  std::string out;
  char buffer[1 << 16];
  std::size_t left = expanded;
  int flush = Z_NO_FLUSH;
  do {
    const std::size_t n = std::min(left, chunk.size());
    left -= n;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      deflate(&z, flush);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&z);
  return out;
}

}  // namespace zf::testing
