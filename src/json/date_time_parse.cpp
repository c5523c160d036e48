// Reading of date-time texts by fixed layouts, with the acceptance rules and error texts of
// the layout-driven parser the feed's producers use: hours may have one digit, a fraction may
// follow the seconds even when the layout has none, "Z" stands for UTC, and a failure names
// the part of the text that did not fit.
#include <span>

#include "json/civil.h"
#include "json/date_time.h"

namespace zf::json {
namespace {

enum class Elem : std::uint8_t {
  kLiteral,
  kYear,
  kMonth,
  kDay,
  kHour,
  kMinute,
  kSecond,
  kFracExact,     // a point or comma and exactly `digits` digits
  kFracOptional,  // an optional point or comma and any number of digits
  kZoneColon,     // Z or +hh:mm
  kZoneNoColon,   // Z or +hhmm
};

struct Chunk {
  Elem elem;
  std::string_view text;  // the literal, or the layout element named in errors
  int digits = 0;
};

struct Layout {
  std::string_view text;
  std::span<const Chunk> chunks;
};

constexpr Chunk kLitDash{Elem::kLiteral, "-"};
constexpr Chunk kLitColon{Elem::kLiteral, ":"};
constexpr Chunk kLitT{Elem::kLiteral, "T"};
constexpr Chunk kYear{Elem::kYear, "2006"};
constexpr Chunk kMonth{Elem::kMonth, "01"};
constexpr Chunk kDay{Elem::kDay, "02"};
constexpr Chunk kHour{Elem::kHour, "15"};
constexpr Chunk kMinute{Elem::kMinute, "04"};
constexpr Chunk kSecond{Elem::kSecond, "05"};
constexpr Chunk kMicros{Elem::kFracExact, ".000000", 6};
constexpr Chunk kMillis{Elem::kFracExact, ".000", 3};
constexpr Chunk kNanos{Elem::kFracOptional, ".999999999", 9};
constexpr Chunk kZoneColon{Elem::kZoneColon, "Z07:00"};
constexpr Chunk kZoneNoColon{Elem::kZoneNoColon, "Z0700"};

#define ZF_DATE kYear, kLitDash, kMonth, kLitDash, kDay
#define ZF_CLOCK kHour, kLitColon, kMinute, kLitColon, kSecond

constexpr Chunk kForm1[] = {ZF_DATE, kLitT, ZF_CLOCK, kMicros, kZoneColon};
constexpr Chunk kForm2[] = {ZF_DATE, kLitT, ZF_CLOCK, kMicros, kZoneNoColon};
constexpr Chunk kForm3[] = {ZF_DATE, kLitT, ZF_CLOCK, kMillis, kZoneColon};
constexpr Chunk kForm4[] = {ZF_DATE, kLitT, ZF_CLOCK, kMillis, kZoneNoColon};
constexpr Chunk kForm5[] = {ZF_DATE, kLitT, ZF_CLOCK, kZoneColon};
constexpr Chunk kForm6[] = {ZF_DATE, kLitT, ZF_CLOCK, kNanos, kZoneColon};
constexpr Chunk kForm7[] = {ZF_DATE, kLitT, ZF_CLOCK};
constexpr Chunk kForm8[] = {ZF_DATE, kLitT, kHour, kLitColon, kMinute, {Elem::kLiteral, "Z"}};
constexpr Chunk kForm9[] = {ZF_DATE, kLitT, kHour, kLitColon, kMinute};
constexpr Chunk kForm10[] = {ZF_DATE, {Elem::kLiteral, " "}, ZF_CLOCK};
constexpr Chunk kForm11[] = {ZF_DATE};

#undef ZF_DATE
#undef ZF_CLOCK

constexpr Layout kRfc3339{"2006-01-02T15:04:05Z07:00", kForm5};

// The expiration forms, tried in this order.
constexpr Layout kExpirationForms[] = {
    {"2006-01-02T15:04:05.000000Z07:00", kForm1},
    {"2006-01-02T15:04:05.000000Z0700", kForm2},
    {"2006-01-02T15:04:05.000Z07:00", kForm3},
    {"2006-01-02T15:04:05.000Z0700", kForm4},
    kRfc3339,
    {"2006-01-02T15:04:05.999999999Z07:00", kForm6},
    {"2006-01-02T15:04:05", kForm7},
    {"2006-01-02T15:04Z", kForm8},
    {"2006-01-02T15:04", kForm9},
    {"2006-01-02 15:04:05", kForm10},
    {"2006-01-02", kForm11},
};

// Quotes a text for an error message: quote and backslash escaped, control and non-ASCII
// bytes as \xNN.
std::string Quote(std::string_view s) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80 || c < 0x20) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += ch;
    }
  }
  out += '"';
  return out;
}

Error ElemError(const Layout& layout, std::string_view value, std::string_view value_elem,
                std::string_view layout_elem) {
  return Error("parsing time " + Quote(value) + " as " + Quote(layout.text) + ": cannot parse " +
               Quote(value_elem) + " as " + Quote(layout_elem));
}

Error MessageError(std::string_view value, std::string_view message) {
  return Error("parsing time " + Quote(value) + std::string(message));
}

bool IsDigit(std::string_view s, std::size_t i) {
  return i < s.size() && s[i] >= '0' && s[i] <= '9';
}
bool IsFractionMark(char c) { return c == '.' || c == ','; }

// One or two digits (exactly two when `fixed`).
bool GetNum(std::string_view& s, bool fixed, int& out) {
  if (!IsDigit(s, 0)) return false;
  if (!IsDigit(s, 1)) {
    if (fixed) return false;
    out = s[0] - '0';
    s.remove_prefix(1);
    return true;
  }
  out = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return true;
}

// An optionally signed decimal that must fill the whole text (an empty text after the sign
// reads as 0).
bool Atoi(std::string_view s, std::int64_t& out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  std::int64_t x = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    if (x > (INT64_MAX - 9) / 10) return false;
    x = x * 10 + (c - '0');
  }
  out = neg ? -x : x;
  return true;
}

enum class Outcome { kOk, kBad, kRange };

// Reads a fraction mark and the digits in s[1, nbytes) as nanoseconds; digits past the ninth
// are ignored.
Outcome ParseNanos(std::string_view s, std::size_t nbytes, std::int32_t& nanos) {
  if (!IsFractionMark(s[0])) return Outcome::kBad;
  if (nbytes > 10) nbytes = 10;
  std::int64_t ns = 0;
  if (!Atoi(s.substr(1, nbytes - 1), ns)) return Outcome::kBad;
  if (ns < 0) return Outcome::kRange;
  for (std::size_t i = nbytes; i < 10; ++i) ns *= 10;
  nanos = static_cast<std::int32_t>(ns);
  return Outcome::kOk;
}

// Skips a literal; a blank in the literal matches any run of blanks in the value.
bool SkipLiteral(std::string_view& value, std::string_view literal) {
  while (!literal.empty()) {
    if (literal[0] == ' ') {
      if (!value.empty() && value[0] != ' ') return false;
      while (!literal.empty() && literal[0] == ' ') literal.remove_prefix(1);
      while (!value.empty() && value[0] == ' ') value.remove_prefix(1);
      continue;
    }
    if (value.empty() || value[0] != literal[0]) return false;
    literal.remove_prefix(1);
    value.remove_prefix(1);
  }
  return true;
}

struct Fields {
  std::int64_t year = 0;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::int32_t nanos = 0;
  std::int32_t offset = 0;
  const char* zone_range = "time zone offset hour";  // which offset part was out of range
};

Outcome ParseZone(std::string_view& value, bool colon, Fields& f) {
  if (!value.empty() && value[0] == 'Z') {
    value.remove_prefix(1);
    f.offset = 0;
    return Outcome::kOk;
  }
  std::string_view hh, mm;
  if (colon) {
    if (value.size() < 6 || value[3] != ':') return Outcome::kBad;
    hh = value.substr(1, 2);
    mm = value.substr(4, 2);
  } else {
    if (value.size() < 5) return Outcome::kBad;
    hh = value.substr(1, 2);
    mm = value.substr(3, 2);
  }
  const char sign = value[0];
  value.remove_prefix(colon ? 6 : 5);
  int h = 0, m = 0;
  if (!GetNum(hh, true, h) || !GetNum(mm, true, m)) return Outcome::kBad;
  if (sign != '+' && sign != '-') return Outcome::kBad;
  if (h > 24 || m > 60) {
    f.zone_range = h > 24 ? "time zone offset hour" : "time zone offset minute";
    return Outcome::kRange;
  }
  f.offset = (h * 60 + m) * 60 * (sign == '-' ? -1 : 1);
  return Outcome::kOk;
}

const char* RangeName(Elem elem, const Fields& f) {
  switch (elem) {
    case Elem::kMonth:
      return "month";
    case Elem::kHour:
      return "hour";
    case Elem::kMinute:
      return "minute";
    case Elem::kSecond:
      return "second";
    case Elem::kFracExact:
    case Elem::kFracOptional:
      return "fractional second";
    default:
      return f.zone_range;
  }
}

// Reads one layout element from the front of `value`.
Outcome ParseElem(std::span<const Chunk> rest, std::string_view& value, Fields& f) {
  const Chunk& chunk = rest.front();
  switch (chunk.elem) {
    case Elem::kLiteral:
      return Outcome::kBad;  // handled by the caller
    case Elem::kYear:
      // Four digits; a sign in front is not a year.
      if (value.size() < 4 || !IsDigit(value, 0) || !Atoi(value.substr(0, 4), f.year)) {
        return Outcome::kBad;
      }
      value.remove_prefix(4);
      return Outcome::kOk;
    case Elem::kMonth:
      if (!GetNum(value, true, f.month)) return Outcome::kBad;
      return f.month <= 0 || f.month > 12 ? Outcome::kRange : Outcome::kOk;
    case Elem::kDay:
      return GetNum(value, true, f.day) ? Outcome::kOk : Outcome::kBad;
    case Elem::kHour:
      if (!GetNum(value, false, f.hour)) return Outcome::kBad;
      return f.hour >= 24 ? Outcome::kRange : Outcome::kOk;
    case Elem::kMinute:
      if (!GetNum(value, true, f.minute)) return Outcome::kBad;
      return f.minute >= 60 ? Outcome::kRange : Outcome::kOk;
    case Elem::kSecond: {
      if (!GetNum(value, true, f.second)) return Outcome::kBad;
      if (f.second >= 60) return Outcome::kRange;
      // A fraction the layout does not mention is still read.
      if (value.size() >= 2 && IsFractionMark(value[0]) && IsDigit(value, 1)) {
        const bool layout_has_fraction = rest.size() > 1 && (rest[1].elem == Elem::kFracExact ||
                                                             rest[1].elem == Elem::kFracOptional);
        if (layout_has_fraction) return Outcome::kOk;
        std::size_t n = 2;
        while (IsDigit(value, n)) ++n;
        const Outcome o = ParseNanos(value, n, f.nanos);
        value.remove_prefix(n);
        return o;
      }
      return Outcome::kOk;
    }
    case Elem::kFracExact: {
      const std::size_t n = 1 + static_cast<std::size_t>(chunk.digits);
      if (value.size() < n) return Outcome::kBad;
      const Outcome o = ParseNanos(value, n, f.nanos);
      value.remove_prefix(n);
      return o;
    }
    case Elem::kFracOptional: {
      if (value.size() < 2 || !IsFractionMark(value[0]) || !IsDigit(value, 1)) return Outcome::kOk;
      std::size_t i = 0;
      while (IsDigit(value, i + 1)) ++i;
      const Outcome o = ParseNanos(value, 1 + i, f.nanos);
      value.remove_prefix(1 + i);
      return o;
    }
    case Elem::kZoneColon:
      return ParseZone(value, true, f);
    case Elem::kZoneNoColon:
      return ParseZone(value, false, f);
  }
  return Outcome::kBad;
}

// Why a text did not fit a layout, kept without building any text: most misses are followed
// by a try of the next form, and only the last one is ever reported.
struct Miss {
  enum class Kind { kElem, kRange, kExtra, kDay } kind = Kind::kElem;
  std::string_view value_elem;   // kElem: the rest of the text; kExtra: the extra text
  std::string_view layout_elem;  // kElem
  std::string range;             // kRange: what was out of range
};

Error MissError(const Layout& layout, std::string_view text, const Miss& miss) {
  switch (miss.kind) {
    case Miss::Kind::kElem:
      return ElemError(layout, text, miss.value_elem, miss.layout_elem);
    case Miss::Kind::kRange:
      return MessageError(text, ": " + miss.range + " out of range");
    case Miss::Kind::kExtra:
      return MessageError(text, ": extra text: " + Quote(miss.value_elem));
    case Miss::Kind::kDay:
      break;
  }
  return MessageError(text, ": day out of range");
}

// Reads `text` by `layout` into `out`; on a miss fills `miss` and returns false.
bool ParseLayout(const Layout& layout, std::string_view text, DateTime& out, Miss& miss) {
  std::string_view value = text;
  Fields f;
  for (std::size_t i = 0; i < layout.chunks.size(); ++i) {
    const Chunk& chunk = layout.chunks[i];
    if (chunk.elem == Elem::kLiteral) {
      if (!SkipLiteral(value, chunk.text)) {
        miss = {Miss::Kind::kElem, value, chunk.text, {}};
        return false;
      }
      continue;
    }
    const std::string_view hold = value;
    switch (ParseElem(layout.chunks.subspan(i), value, f)) {
      case Outcome::kOk:
        break;
      case Outcome::kBad:
        miss = {Miss::Kind::kElem, hold, chunk.text, {}};
        return false;
      case Outcome::kRange:
        miss = {Miss::Kind::kRange, {}, {}, RangeName(chunk.elem, f)};
        return false;
    }
  }
  if (!value.empty()) {
    miss = {Miss::Kind::kExtra, value, {}, {}};
    return false;
  }
  if (f.day < 1 || f.day > civil::DaysInMonth(f.month, f.year)) {
    miss = {Miss::Kind::kDay, {}, {}, {}};
    return false;
  }
  const std::int64_t days = civil::DaysFromCivil(f.year, f.month, f.day);
  out.unix_seconds =
      days * civil::kSecondsPerDay + f.hour * 3600 + f.minute * 60 + f.second - f.offset;
  out.nanos = f.nanos;
  out.offset_seconds = f.offset;
  return true;
}

Result<DateTime> ParseLayout(const Layout& layout, std::string_view text) {
  DateTime out;
  Miss miss;
  if (!ParseLayout(layout, text, out, miss)) return Fail(MissError(layout, text, miss));
  return out;
}

bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int TwoDigits(std::string_view s, std::size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

// The shape nearly every stamp and expiration has, YYYY-MM-DDTHH:MM:SS, an optional point and
// one to nine digits, then Z, read directly when every field is in range. Every layout that
// accepts such a text reads it to the same instant, so the result equals the layout readers';
// anything else (and any out-of-range field, for its error text) is left to them.
bool ParseCommonUtc(std::string_view text, DateTime& out) {
  if (text.size() < 20 || text.size() > 30 || text.back() != 'Z') return false;
  if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
    return false;
  }
  if (!AllDigits(text.substr(0, 4)) || !AllDigits(text.substr(5, 2)) ||
      !AllDigits(text.substr(8, 2)) || !AllDigits(text.substr(11, 2)) ||
      !AllDigits(text.substr(14, 2)) || !AllDigits(text.substr(17, 2))) {
    return false;
  }
  std::int32_t nanos = 0;
  if (text.size() > 20) {
    const std::string_view fraction = text.substr(19, text.size() - 20);
    if (fraction.size() < 2 || fraction[0] != '.' || !AllDigits(fraction.substr(1))) return false;
    int digits = 0;
    for (char c : fraction.substr(1)) {
      nanos = nanos * 10 + (c - '0');
      ++digits;
    }
    for (; digits < 9; ++digits) nanos *= 10;
  }
  const int year = TwoDigits(text, 0) * 100 + TwoDigits(text, 2);
  const int month = TwoDigits(text, 5);
  const int day = TwoDigits(text, 8);
  const int hour = TwoDigits(text, 11);
  const int minute = TwoDigits(text, 14);
  const int second = TwoDigits(text, 17);
  if (month < 1 || month > 12 || day < 1 || day > civil::DaysInMonth(month, year) || hour > 23 ||
      minute > 59 || second > 59) {
    return false;
  }
  out.unix_seconds = civil::DaysFromCivil(year, month, day) * civil::kSecondsPerDay + hour * 3600 +
                     minute * 60 + second;
  out.nanos = nanos;
  out.offset_seconds = 0;
  return true;
}

}  // namespace

Result<DateTime> ParseExpiration(std::string_view text) {
  if (text.empty()) {
    DateTime epoch;
    epoch.unix_seconds = 0;
    return epoch;
  }
  DateTime out;
  if (ParseCommonUtc(text, out)) return out;
  Miss miss;
  for (const Layout& layout : kExpirationForms) {
    if (ParseLayout(layout, text, out, miss)) return out;
  }
  return Fail(MissError(kExpirationForms[std::size(kExpirationForms) - 1], text, miss));
}

Result<DateTime> ParseRfc3339(std::string_view text) {
  if (DateTime out; ParseCommonUtc(text, out)) return out;
  Result<DateTime> parsed = ParseLayout(kRfc3339, text);
  if (!parsed) return parsed;
  // The layout reader is lenient where RFC 3339 is not: two-digit hours, a point before the
  // fraction, a four-digit year and an offset below 24 hours.
  const std::string_view clock = text.substr(11);
  if (clock.size() > 1 && clock[1] == ':')
    return Fail(ElemError(kRfc3339, text, clock.substr(0, 1), "15"));
  if (text.size() > 19 && text[19] == ',') return Fail(ElemError(kRfc3339, text, ",", "."));
  if (text.back() != 'Z') {
    const std::string_view zone = text.substr(text.size() - 6);
    const int hours = (zone[1] - '0') * 10 + (zone[2] - '0');
    const int minutes = (zone[4] - '0') * 10 + (zone[5] - '0');
    if (hours >= 24) return Fail(MessageError(text, ": timezone hour out of range"));
    if (minutes >= 60) return Fail(MessageError(text, ": timezone minute out of range"));
  }
  if (!AllDigits(text.substr(0, 4))) return Fail(ElemError(kRfc3339, text, text, kRfc3339.text));
  return parsed;
}

}  // namespace zf::json
