// Reading RFC 3339 date-times such as 2024-03-07T08:05:09Z or 2024-03-07T09:05:09.5+01:00.
//
// Accepted: a four-digit year (0000-9999), "-", month, "-", day (checked against the month,
// leap years included), "T", hour (00-23), ":", minute, ":", second (00-59), an optional
// fraction of a second (a "." and one or more digits), then "Z" or a numeric offset ±hh:mm
// (hours 00-23, minutes 00-59). Nothing may follow. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zf::logging {

// An instant as seconds since 1970-01-01T00:00:00Z plus a fraction in nanoseconds. Covers
// years 0000 to 9999, far beyond the range of a 64-bit nanosecond count.
struct UnixInstant {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;  // 0..999'999'999

  // Nanoseconds since the epoch; 128 bits hold every instant of the years 0000-9999.
  __int128 Nanoseconds() const { return static_cast<__int128>(seconds) * 1'000'000'000 + nanos; }
};

std::optional<UnixInstant> ParseRfc3339(std::string_view text);

}  // namespace zf::logging
