// The date-time type and its text forms.
//
// DateTime is an instant with the UTC offset it was written in. Its text forms:
// - ParseRfc3339 reads RFC 3339 strictly: four-digit year, two-digit fields, an optional
//   fraction after a point, then Z or ±hh:mm (offsets below 24 hours); FormatRfc3339 writes it
//   with a trimmed fraction and Z for UTC (the zero value gives 0001-01-01T00:00:00Z).
// - ParseExpiration accepts eleven forms in order ("" is the Unix epoch; a text that fits none
//   fails with the error of the last form, the date alone); FormatExpiration writes
//   2024-10-23T13:42:02.000Z (three fraction digits, cut; or with the value's offset).
// - FormatUtcSeconds writes an instant of the system clock in UTC with whole seconds
//   (2024-10-23T13:42:02Z).
// Failures name the part of the text that did not fit, in the words of the layout-driven
// parser the feed's producers use.
//
// Pure functions; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace zf::json {

// An instant with the UTC offset it was written in. The default value is the zero time
// 0001-01-01T00:00:00Z.
struct DateTime {
  std::int64_t unix_seconds = -62135596800;  // seconds since 1970-01-01T00:00:00Z
  std::int32_t nanos = 0;                    // 0..999,999,999
  std::int32_t offset_seconds = 0;           // offset from UTC of the written form
  bool IsZero() const { return unix_seconds == -62135596800 && nanos == 0; }
  // Same instant (offsets may differ).
  bool SameInstant(const DateTime& o) const {
    return unix_seconds == o.unix_seconds && nanos == o.nanos;
  }
  // Nanoseconds since the epoch; 128 bits hold every instant of the years 0000-9999, far
  // beyond the range of a 64-bit nanosecond count.
  __int128 Nanoseconds() const {
    return static_cast<__int128>(unix_seconds) * 1'000'000'000 + nanos;
  }
  bool operator==(const DateTime&) const = default;
};

Result<DateTime> ParseExpiration(std::string_view text);
std::string FormatExpiration(const DateTime& value);
Result<DateTime> ParseRfc3339(std::string_view text);
std::string FormatRfc3339(const DateTime& value);
// The same two forms appended to `out` (no quotes).
void AppendExpiration(std::string& out, const DateTime& value);
void AppendRfc3339(std::string& out, const DateTime& value);

// Conversions to and from the system clock. Instants beyond what the clock can hold (the zero
// value among them) saturate.
DateTime FromTimePoint(std::chrono::system_clock::time_point t);
std::chrono::system_clock::time_point ToTimePoint(const DateTime& value);

// `t` in UTC, cut to whole seconds. Computed without the C library, so the host's time zone
// never enters it.
std::string FormatUtcSeconds(std::chrono::system_clock::time_point t);
void AppendUtcSeconds(std::string& out, std::chrono::system_clock::time_point t);

}  // namespace zf::json
