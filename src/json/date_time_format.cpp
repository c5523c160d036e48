/*
 * Writes DateTime values as text and converts them to and from system_clock time points. Both text
 * forms share one writer for date and clock and one for the zone, and differ only in the fraction
 * between them. The Append functions add to the caller's string and the Format functions start a
 * fresh one.
 */
#include <limits>

#include "json/civil.h"
#include "json/date_time.h"

namespace zf::json {
namespace {

// Digits come out last first and are read back from the buffer, so 5 at width 3 gives 005. The
// width is a minimum, not a limit, and the value must not be negative.
void AppendDigits(std::string& out, std::int64_t value, int width) {
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(buf[--n]);
}

// Date and clock time in the value's own offset: 2006-01-02T15:04:05 (years beyond four
// digits are written in full, negative ones with a minus).
void AppendDateAndClock(std::string& out, const DateTime& value) {
  const std::int64_t local = value.unix_seconds + value.offset_seconds;
  // Flooring keeps the second of the day non-negative before 1970: -1 gives day -1 and second
  // 86399, 1969-12-31T23:59:59.
  const std::int64_t days = civil::FloorDiv(local, civil::kSecondsPerDay);
  const std::int64_t secs = local - days * civil::kSecondsPerDay;
  const civil::Date date = civil::CivilFromDays(days);
  if (date.year < 0) out.push_back('-');
  AppendDigits(out, date.year < 0 ? -date.year : date.year, 4);
  out.push_back('-');
  AppendDigits(out, date.month, 2);
  out.push_back('-');
  AppendDigits(out, date.day, 2);
  out.push_back('T');
  AppendDigits(out, secs / 3600, 2);
  out.push_back(':');
  AppendDigits(out, secs / 60 % 60, 2);
  out.push_back(':');
  AppendDigits(out, secs % 60, 2);
}

// Z for a zero offset, otherwise +hh:mm or -hh:mm (seconds of the offset are not shown).
void AppendZone(std::string& out, std::int32_t offset_seconds) {
  if (offset_seconds == 0) {
    out.push_back('Z');
    return;
  }
  std::int32_t minutes = offset_seconds / 60;
  out.push_back(minutes < 0 ? '-' : '+');
  // The sign is already written, and / and % must not yield negative parts: -19800 seconds are
  // -330 minutes, written -05:30.
  if (minutes < 0) minutes = -minutes;
  AppendDigits(out, minutes / 60, 2);
  out.push_back(':');
  AppendDigits(out, minutes % 60, 2);
}

}  // namespace

void AppendExpiration(std::string& out, const DateTime& value) {
  AppendDateAndClock(out, value);
  out.push_back('.');
  // Cut, not rounded, so nothing carries into the seconds: 999999999 gives .999.
  AppendDigits(out, value.nanos / 1000000, 3);
  AppendZone(out, value.offset_seconds);
}

void AppendRfc3339(std::string& out, const DateTime& value) {
  AppendDateAndClock(out, value);
  // Zero must stay out of the loop below, which would never end on it. Width shrinks with each
  // dropped zero: 120000000 gives .12, and 1000 gives .000001.
  if (value.nanos != 0) {
    std::int32_t nanos = value.nanos;
    int digits = 9;
    while (nanos % 10 == 0) {
      nanos /= 10;
      --digits;
    }
    out.push_back('.');
    AppendDigits(out, nanos, digits);
  }
  AppendZone(out, value.offset_seconds);
}

std::string FormatExpiration(const DateTime& value) {
  std::string out;
  AppendExpiration(out, value);
  return out;
}

std::string FormatRfc3339(const DateTime& value) {
  std::string out;
  AppendRfc3339(out, value);
  return out;
}

DateTime FromTimePoint(std::chrono::system_clock::time_point t) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  DateTime out;
  // Flooring keeps nanos non-negative: half a second before the epoch is second -1 with nanos
  // 500000000.
  out.unix_seconds = civil::FloorDiv(ns, 1000000000);
  out.nanos = static_cast<std::int32_t>(ns - out.unix_seconds * 1000000000);
  out.offset_seconds = 0;
  return out;
}

std::chrono::system_clock::time_point ToTimePoint(const DateTime& value) {
  using std::chrono::system_clock;
  using Rep = std::chrono::nanoseconds::rep;
  // One second is held back so that adding nanos to the product cannot overflow.
  constexpr Rep kMaxSeconds = std::numeric_limits<Rep>::max() / 1000000000 - 1;
  // Instants beyond what the clock can hold (the zero value among them) saturate.
  if (value.unix_seconds > kMaxSeconds) return system_clock::time_point::max();
  if (value.unix_seconds < -kMaxSeconds) return system_clock::time_point::min();
  const std::chrono::nanoseconds ns(value.unix_seconds * 1000000000 + value.nanos);
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(ns));
}

std::string FormatUtcSeconds(std::chrono::system_clock::time_point t) {
  std::string out;
  AppendUtcSeconds(out, t);
  return out;
}

void AppendUtcSeconds(std::string& out, std::chrono::system_clock::time_point t) {
  // Rounds towards the past, also before 1970. A whole second has zero nanos, so no fraction is
  // written.
  AppendRfc3339(out, FromTimePoint(std::chrono::floor<std::chrono::seconds>(t)));
}

}  // namespace zf::json
