// Sums of counts that come from a remote side (device counts, paging offsets): a hostile or
// broken answer must not overflow them, so they stop at the type's limits instead.
#pragma once

#include <cstdint>
#include <limits>

namespace zf {

inline std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max()
               : std::numeric_limits<std::int64_t>::min();
}

}  // namespace zf
