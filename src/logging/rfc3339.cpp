/*
 * Parses a date-time by fixed positions for its first 19 characters, then consumes the optional
 * fraction and requires the rest to be exactly a zone. Each field is range-checked before the
 * calendar arithmetic, and a failure at any step yields nothing.
 */
#include "logging/rfc3339.h"

#include <chrono>

namespace zf::logging {
namespace {

// The digits of `text` as a number within [min, max], or nothing.
std::optional<int> Number(std::string_view text, int min, int max) {
  // Callers pass two or four characters, so the sum cannot overflow an int.
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < min || value > max) return std::nullopt;
  return value;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<UnixInstant> ParseRfc3339(std::string_view s) {
  constexpr std::size_t kDateTimeLength = 19;  // 2006-01-02T15:04:05
  // This check keeps the fixed indexes and substr calls below within the text.
  if (s.size() < kDateTimeLength) return std::nullopt;
  if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  const auto year = Number(s.substr(0, 4), 0, 9999);
  const auto month = Number(s.substr(5, 2), 1, 12);
  // Year and month must be valid before the month's last day is computed: February gives 29 for
  // 2024 and 28 for 2023.
  if (!year || !month) return std::nullopt;
  const std::chrono::year_month_day_last last(
      std::chrono::year(*year),
      std::chrono::month_day_last(std::chrono::month(static_cast<unsigned>(*month))));
  const auto day = Number(s.substr(8, 2), 1, static_cast<int>(unsigned(last.day())));
  const auto hour = Number(s.substr(11, 2), 0, 23);
  const auto minute = Number(s.substr(14, 2), 0, 59);
  const auto second = Number(s.substr(17, 2), 0, 59);
  if (!day || !hour || !minute || !second) return std::nullopt;
  s.remove_prefix(kDateTimeLength);

  std::int32_t nanos = 0;
  // A "." without a digit after it stays in the text and then fails the zone check.
  if (s.size() >= 2 && s[0] == '.' && IsDigit(s[1])) {
    std::size_t n = 1;
    std::int32_t scale = 100'000'000;
    for (; n < s.size() && IsDigit(s[n]); ++n) {
      // ".25" adds 2 * 100'000'000 and 5 * 10'000'000, giving 250'000'000. After nine digits the
      // scale is 0, so further digits add nothing.
      nanos += static_cast<std::int32_t>(s[n] - '0') * scale;  // digits past 9 are dropped
      scale /= 10;
    }
    s.remove_prefix(n);
  }

  std::int64_t offset_seconds = 0;
  if (s != "Z") {
    if (s.size() != 6 || (s[0] != '+' && s[0] != '-') || s[3] != ':') return std::nullopt;
    const auto off_hours = Number(s.substr(1, 2), 0, 23);
    const auto off_minutes = Number(s.substr(4, 2), 0, 59);
    if (!off_hours || !off_minutes) return std::nullopt;
    offset_seconds = (*off_hours * 60 + *off_minutes) * 60;
    if (s[0] == '-') offset_seconds = -offset_seconds;
  }

  const std::chrono::sys_days date = std::chrono::year_month_day(
      std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
      std::chrono::day(static_cast<unsigned>(*day)));
  // The offset is subtracted to reach UTC: 09:05:09+01:00 becomes 08:05:09Z. The fraction counts
  // forward even before 1970, so 1969-12-31T23:59:59.5Z is -1 seconds and 500'000'000 nanos.
  const std::int64_t seconds = static_cast<std::int64_t>(date.time_since_epoch().count()) * 86400 +
                               *hour * 3600 + *minute * 60 + *second - offset_seconds;
  return UnixInstant{seconds, nanos};
}

}  // namespace zf::logging
