/*
 * Reads booleans, whole numbers and durations by hand-written scanning, checking for overflow
 * before or right after each arithmetic step. Whole numbers and durations share one scheme: the
 * sign is taken off first, the magnitude is built in an unsigned 64-bit integer, and the signed
 * limits are applied at the end, so that -2^63 can be read although +2^63 cannot. The lenient
 * lookups at the end only adjust the text and pass it to the strict parsers.
 */
#include "config/conversions.h"

#include <limits>

#include "config/quoting.h"

namespace zf::config {
namespace {

// 2^63, the magnitude of the smallest signed 64-bit value and one more than the largest.
constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;

// Setting bit 0x20 lower-cases ASCII letters. It also changes some other characters, but none of
// them into a letter, so comparing the result with letters is sound.
char Lower(char c) { return static_cast<char>(c | 0x20); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "_" may only separate digits (a base prefix counts as a digit).
bool UnderscoresWellPlaced(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  std::size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (IsDigit(c) || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// The magnitude of an unsigned number with an optional base prefix.
std::expected<std::uint64_t, NumberError> ParseMagnitude(std::string_view s) {
  if (s.empty()) return std::unexpected(NumberError::kSyntax);
  // The underscore check needs the base prefix, which is removed from `s` below.
  const std::string_view whole = s;
  unsigned base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      // Also takes "0" itself: nothing is left after the prefix, the loop does not run and the
      // result is 0. A bare "0x" lands here too and fails, since "x" is no octal digit, as does
      // "08".
      base = 8;
      s.remove_prefix(1);
    }
  }
  // The smallest n for which n * base no longer fits in 64 bits. For base 10 it is
  // 1844674407370955162, and ten times that exceeds 18446744073709551615.
  const std::uint64_t cutoff = std::numeric_limits<std::uint64_t>::max() / base + 1;
  std::uint64_t n = 0;
  bool underscores = false;
  for (const char c : s) {
    unsigned digit = 0;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (IsDigit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      digit = static_cast<unsigned>(Lower(c) - 'a') + 10;
    } else {
      return std::unexpected(NumberError::kSyntax);
    }
    if (digit >= base) return std::unexpected(NumberError::kSyntax);
    if (n >= cutoff) return std::unexpected(NumberError::kRange);
    n *= base;
    const std::uint64_t next = n + digit;
    // The product fits, but adding the digit may wrap: for 18446744073709551616, n is
    // 18446744073709551610 and adding 6 gives 0, which is less than n.
    if (next < n) return std::unexpected(NumberError::kRange);
    n = next;
  }
  if (underscores && !UnderscoresWellPlaced(whole)) return std::unexpected(NumberError::kSyntax);
  return n;
}

// Drops a trailing "." followed only by zeros ("12.0" -> "12"); other texts stay.
std::string_view DropZeroFraction(std::string_view s) {
  bool found_zero = false;
  for (std::size_t i = s.size(); i > 0; --i) {
    switch (s[i - 1]) {
      case '.':
        if (found_zero) return s.substr(0, i - 1);
        break;
      case '0':
        found_zero = true;
        break;
      default:
        return s;
    }
  }
  return s;
}

// Units match exactly, in lower case. The two escaped spellings are the UTF-8 forms of the micro
// sign and the Greek mu.
std::optional<std::uint64_t> UnitNanoseconds(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") return 1'000;
  if (unit == "ms") return 1'000'000;
  if (unit == "s") return 1'000'000'000;
  if (unit == "m") return 60'000'000'000;
  if (unit == "h") return 3'600'000'000'000;
  return std::nullopt;
}

// Leading decimal digits; nullopt on overflow past 2^63.
std::optional<std::uint64_t> LeadingInt(std::string_view& s) {
  std::uint64_t x = 0;
  std::size_t i = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    // Keeps x * 10 + 9 within 64 bits, so the exact test against 2^63 below works on an unwrapped
    // value.
    if (x > kSignBit / 10) return std::nullopt;
    x = x * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (x > kSignBit) return std::nullopt;
  }
  s.remove_prefix(i);
  return x;
}

// Leading fraction digits as value / scale; digits beyond 64-bit precision are skipped.
void LeadingFraction(std::string_view& s, std::uint64_t& value, double& scale) {
  value = 0;
  scale = 1;
  bool overflow = false;
  std::size_t i = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    // Digits that no longer fit are still consumed, so that `s` ends up at the unit. "25" gives
    // value 25 and scale 100.
    if (overflow) continue;
    if (value > (kSignBit - 1) / 10) {
      overflow = true;
      continue;
    }
    const std::uint64_t next = value * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (next > kSignBit) {
      overflow = true;
      continue;
    }
    value = next;
    scale *= 10;
  }
  s.remove_prefix(i);
}

}  // namespace

std::optional<bool> ParseStrictBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" ||
      text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" ||
      text == "False") {
    return false;
  }
  return std::nullopt;
}

std::expected<std::int64_t, NumberError> ParseWholeNumber(std::string_view text) {
  if (text.empty()) return std::unexpected(NumberError::kSyntax);
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // ParseMagnitude accepts no sign, so "--5" fails there, as does a lone "+", which leaves an
  // empty text.
  const auto magnitude = ParseMagnitude(text);
  if (!magnitude) return std::unexpected(magnitude.error());
  if (!negative && *magnitude >= kSignBit) return std::unexpected(NumberError::kRange);
  if (negative && *magnitude > kSignBit) return std::unexpected(NumberError::kRange);
  // Two's complement negation in unsigned arithmetic: exact for -2^63 as well.
  return negative ? static_cast<std::int64_t>(std::uint64_t{0} - *magnitude)
                  : static_cast<std::int64_t>(*magnitude);
}

std::string NumberErrorText(std::string_view function, std::string_view text, NumberError error) {
  std::string out = "strconv.";
  out.append(function).append(": parsing ").append(Quote(text)).append(": ");
  out += error == NumberError::kRange ? "value out of range" : "invalid syntax";
  return out;
}

// Adds up number-and-unit groups; the sign covers the whole sum. "1h30m" is 3600000000000 +
// 1800000000000 = 5400000000000. Units may repeat and come in any order.
std::optional<std::int64_t> ParseUnitDuration(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return 0;
  if (s.empty()) return std::nullopt;
  std::uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return std::nullopt;
    const std::size_t before = s.size();
    const auto whole = LeadingInt(s);
    if (!whole) return std::nullopt;
    std::uint64_t value = *whole;
    const bool digits_before = before != s.size();
    std::uint64_t fraction = 0;
    double scale = 1;
    bool digits_after = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      const std::size_t at = s.size();
      LeadingFraction(s, fraction, scale);
      digits_after = at != s.size();
    }
    // One side of the point is enough: "1.s" and ".5s" are read, ".s" is not.
    if (!digits_before && !digits_after) return std::nullopt;
    std::size_t unit_end = 0;
    while (unit_end < s.size() && s[unit_end] != '.' && !IsDigit(s[unit_end])) ++unit_end;
    // The unit runs up to the next digit or point, so a space becomes part of it and "1 h" fails
    // as an unknown unit.
    if (unit_end == 0) return std::nullopt;
    const auto unit = UnitNanoseconds(s.substr(0, unit_end));
    if (!unit) return std::nullopt;
    s.remove_prefix(unit_end);
    // Dividing the limit tests the product without computing it, since the product itself could
    // wrap.
    if (value > kSignBit / *unit) return std::nullopt;
    value *= *unit;
    // For "1.5h" this adds 5 * (3600000000000 / 10) = 1800000000000. The value is at most 2^63
    // before the addition, so the sum cannot wrap and the check after it is reliable.
    if (fraction > 0) {
      // At most 3.6e12 (one hour in nanoseconds), so the conversion back is exact enough.
      value += static_cast<std::uint64_t>(static_cast<double>(fraction) *
                                          (static_cast<double>(*unit) / scale));
      if (value > kSignBit) return std::nullopt;
    }
    // The total never exceeds 2^63, so the subtraction cannot go below zero.
    if (value > kSignBit - total) return std::nullopt;
    total += value;
  }
  if (negative) return static_cast<std::int64_t>(std::uint64_t{0} - total);
  if (total > kSignBit - 1) return std::nullopt;
  return static_cast<std::int64_t>(total);
}

bool ParseBoolText(std::string_view text) { return ParseStrictBool(text).value_or(false); }

std::optional<std::int64_t> ParseIntText(std::string_view text) {
  const auto number = ParseWholeNumber(DropZeroFraction(text));
  if (!number) return std::nullopt;
  return *number;
}

std::optional<std::int64_t> ParseDurationText(std::string_view text) {
  const bool has_unit_letter = text.find_first_of("nsumh") != std::string_view::npos ||
                               text.find("\xC2\xB5") != std::string_view::npos;
  if (has_unit_letter) return ParseUnitDuration(text);
  // An empty text becomes "ns", which has no number and gives nullopt.
  return ParseUnitDuration(std::string(text) + "ns");
}

}  // namespace zf::config
