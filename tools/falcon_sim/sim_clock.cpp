/*
 * Keeps a clock that runs with the system clock at an adjustable offset, and converts between
 * microseconds since 1970 and RFC 3339 text. Formatting splits the count into days, time of day
 * and fraction and turns the days into a date with CivilFromDays; parsing walks the text with
 * Digits and Expect, which share one position, and goes back through DaysFromCivil. The
 * conversions keep no state; the atomic offset is the clock's only one.
 */
#include "sim_clock.h"

#include <charconv>
#include <chrono>
#include <cstdio>

namespace falcon_sim {
namespace {

constexpr int64_t kMicrosPerSecond = 1'000'000;
constexpr int64_t kSecondsPerDay = 86'400;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the very end.
  y -= m <= 2;
  // Rounds down for negative years too, which keeps `yoe` within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year; five months from March have 153 days. January 1 is month 10 here:
  // (1530 + 2) / 5 = 306. Adding -3 to the unsigned month wraps around to the right value.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil. Day 0 becomes 719468, which is era 4, year 369 of it and day 306,
// hence 1970-01-01.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days passed so far, so that dividing by 365 gives the year within the era.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Reads exactly `width` digits at `pos`.
bool Digits(std::string_view text, std::size_t& pos, std::size_t width, int64_t& out) {
  // On failure `pos` stays where it was, though `out` may already hold part of a number.
  if (pos + width > text.size()) return false;
  out = 0;
  for (std::size_t i = 0; i < width; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  pos += width;
  return true;
}

// Moves on only after a match, so a caller can try one character and then another at the same
// place.
bool Expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

int64_t SimClock::NowMicros() const {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::microseconds>(now).count() + offset_.load();
}

void SimClock::Set(int64_t micros) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  // Stores the distance to the system clock: set to 5000 when that reads 1000, the offset is 4000,
  // and ten microseconds later the clock reads 5010.
  offset_ = micros - std::chrono::duration_cast<std::chrono::microseconds>(now).count();
}

std::string FormatTimestamp(int64_t micros) {
  std::string out;
  AppendTimestamp(out, micros);
  return out;
}

void AppendTimestamp(std::string& out, int64_t micros) {
  int64_t seconds = micros / kMicrosPerSecond;
  int64_t fraction = micros % kMicrosPerSecond;
  // Division rounds toward zero, so times before 1970 need a borrow here and again for the days:
  // -1 becomes 1969-12-31T23:59:59.999999Z.
  if (fraction < 0) {
    fraction += kMicrosPerSecond;
    --seconds;
  }
  int64_t days = seconds / kSecondsPerDay;
  int64_t rest = seconds % kSecondsPerDay;
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  // Such years do not fit the four-digit field of the fixed buffer below.
  if (y < 0 || y > 9999) {
    char buf[64];
    int n = std::snprintf(buf, sizeof(buf), "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%06lldZ",
                          static_cast<long long>(y), m, d, static_cast<long long>(rest / 3600),
                          static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60),
                          static_cast<long long>(fraction));
    out.append(buf, static_cast<std::size_t>(n));
    return;
  }
  // The common case without printf: "YYYY-MM-DDThh:mm:ss.ffffffZ".
  char buf[27];
  // Writes digits from the right and pads with zeros; the value must not be negative or wider than
  // its field.
  auto put = [&buf](std::size_t pos, int64_t value, std::size_t width) {
    for (std::size_t i = width; i-- > 0;) {
      buf[pos + i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
  };
  put(0, y, 4);
  buf[4] = '-';
  put(5, m, 2);
  buf[7] = '-';
  put(8, d, 2);
  buf[10] = 'T';
  put(11, rest / 3600, 2);
  buf[13] = ':';
  put(14, rest / 60 % 60, 2);
  buf[16] = ':';
  put(17, rest % 60, 2);
  buf[19] = '.';
  put(20, fraction, 6);
  buf[26] = 'Z';
  out.append(buf, sizeof(buf));
}

std::optional<int64_t> ParseTimestamp(std::string_view text) {
  std::size_t pos = 0;
  int64_t year, month, day, hour = 0, minute = 0, second = 0, fraction = 0;
  // The conditions run left to right and each moves `pos`, so their order is the format itself.
  if (!Digits(text, pos, 4, year) || !Expect(text, pos, '-') || !Digits(text, pos, 2, month) ||
      !Expect(text, pos, '-') || !Digits(text, pos, 2, day)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  int64_t offset_seconds = 0;
  // A plain date ends here and keeps the zero time and offset, which is midnight UTC.
  if (pos < text.size()) {
    if (!(Expect(text, pos, 'T') || Expect(text, pos, 't')) || !Digits(text, pos, 2, hour) ||
        !Expect(text, pos, ':') || !Digits(text, pos, 2, minute) || !Expect(text, pos, ':') ||
        !Digits(text, pos, 2, second)) {
      return std::nullopt;
    }
    // Second 60 is let through for leap seconds and counts as the first second of the next minute.
    if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
    if (pos < text.size() && text[pos] == '.') {
      ++pos;
      std::size_t digits = 0;
      int64_t scale = 100'000;
      while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        // Digits past the sixth are read but cut off, not rounded: .1234567 gives 123456.
        if (digits < 6) fraction += (text[pos] - '0') * scale;
        scale /= 10;
        ++digits;
        ++pos;
      }
      if (digits == 0 || digits > 9) return std::nullopt;
    }
    if (Expect(text, pos, 'Z') || Expect(text, pos, 'z')) {
      // UTC
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      int sign = text[pos] == '-' ? -1 : 1;
      ++pos;
      int64_t oh, om;
      if (!Digits(text, pos, 2, oh)) return std::nullopt;
      // The result is ignored on purpose, which makes the colon optional.
      Expect(text, pos, ':');
      if (!Digits(text, pos, 2, om) || oh > 23 || om > 59) return std::nullopt;
      offset_seconds = sign * (oh * 3600 + om * 60);
    } else {
      return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;
  }
  // The offset is subtracted to reach UTC: 13:42:02+02:00 becomes 11:42:02.
  int64_t seconds = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) *
                        kSecondsPerDay +
                    hour * 3600 + minute * 60 + second - offset_seconds;
  return seconds * kMicrosPerSecond + fraction;
}

}  // namespace falcon_sim
