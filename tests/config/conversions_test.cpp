/*
 * Table-driven tests of the functions that turn option text into booleans, whole numbers and
 * nanosecond counts. The tables pair an input with its expected result, where an empty optional
 * means that the text is rejected, and the loops stream the input into the assertion so that a
 * failing row names itself. One test looks at the error behind the rejection, because an empty
 * optional can't tell bad syntax from a number that is out of range.
 */
#include "config/conversions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace zf::config {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
// Durations are counted in nanoseconds, so 1h30m is written as 5400 * kSecond.
constexpr std::int64_t kSecond = 1'000'000'000;

TEST(BoolConversionTest, AcceptsExactlyTheStrictSet) {
  struct Case {
    std::string text;
    // Braces with nothing in them, as in the row for "yes", give an empty optional, which is not
    // the same as false.
    std::optional<bool> strict;
  };
  const Case cases[] = {
      {"1", true},      {"t", true},      {"T", true},  {"TRUE", true}, {"true", true},
      {"True", true},   {"0", false},     {"f", false}, {"F", false},   {"FALSE", false},
      {"false", false}, {"False", false}, {"yes", {}},  {"tRUE", {}},   {" true", {}},
      {"", {}},         {"2", {}},        {"on", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseStrictBool(c.text), c.strict) << c.text;
    // The lenient reader folds rejected text into false: "yes" is an empty optional above and
    // false here, so its callers can't tell it from "false".
    EXPECT_EQ(ParseBoolText(c.text), c.strict.value_or(false)) << c.text;
  }
}

TEST(IntConversionTest, ReadsPrefixesSeparatorsAndZeroFractions) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> value;
  };
  // A leading zero selects octal, so 014 is 12 and 08 fails for want of a digit 8. An underscore
  // needs a digit after it and a digit or base prefix before it: 0x_1F passes, 1__0 and _1 do not.
  // A fraction passes only when it has digits and they are all zero.
  const Case cases[] = {
      {"12", 12},
      {"+12", 12},
      {"-12", -12},
      {"0", 0},
      {"-0", 0},
      {"014", 12},
      {"0x10", 16},
      {"0X1f", 31},
      {"0o17", 15},
      {"0O17", 15},
      {"0b101", 5},
      {"-0b101", -5},
      {"1_000", 1000},
      {"0x_1F", 31},
      {"0_7", 7},
      {"12.0", 12},
      {"12.000", 12},
      {"0x10.00", 16},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"0xFFFFFFFFFFFFFFFFF", std::nullopt},
      {"12.5", std::nullopt},
      {"12.", std::nullopt},
      {".0", std::nullopt},
      {"1.0.0", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"+-1", std::nullopt},
      {"abc", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"08", std::nullopt},
      {"0x", std::nullopt},
      {"0b2", std::nullopt},
      {"_1", std::nullopt},
      {"1_", std::nullopt},
      {"1__0", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseIntText(c.text), c.value) << c.text;
}

TEST(IntConversionTest, DistinguishesRangeFromSyntaxInMessages) {
  EXPECT_EQ(ParseWholeNumber("99999999999999999999").error(), NumberError::kRange);
  // Overflow is reported as soon as it happens, before later bad characters.
  EXPECT_EQ(ParseWholeNumber("99999999999999999999x").error(), NumberError::kRange);
  EXPECT_EQ(ParseWholeNumber("12x").error(), NumberError::kSyntax);
  EXPECT_EQ(NumberErrorText("ParseInt", "abc", NumberError::kSyntax),
            R"(strconv.ParseInt: parsing "abc": invalid syntax)");
  EXPECT_EQ(NumberErrorText("ParseInt", "99999999999999999999", NumberError::kRange),
            R"(strconv.ParseInt: parsing "99999999999999999999": value out of range)");
  // The quote inside the input comes out escaped; the raw string literal shows the backslash as it
  // appears in the message.
  EXPECT_EQ(NumberErrorText("ParseBool", "a\"b", NumberError::kSyntax),
            R"(strconv.ParseBool: parsing "a\"b": invalid syntax)");
}

TEST(DurationConversionTest, ReadsUnitsOrPlainNanoseconds) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> nanoseconds;
  };
  // Text without a unit counts nanoseconds and loses its fraction, so 1.5 gives 1. 2562047h is the
  // largest whole number of hours that fits in 64 bits. The row with 9223372036854775808ns twice
  // adds up to 2^64, which would wrap to zero in unsigned arithmetic, so a range check on the
  // final sum alone would miss it.
  const Case cases[] = {
      {"600", 600},
      {"-5", -5},
      {"0", 0},
      {"-0", 0},
      {"1.5", 1},
      {"1h30m", 5400 * kSecond},
      {"1.5h", 5400 * kSecond},
      {"10m", 600 * kSecond},
      {"300ms", 300'000'000},
      {"1us", 1000},
      {"1\xC2\xB5s", 1000},  // micro sign
      {"1\xCE\xBCs", 1000},  // Greek mu
      {"2ns", 2},
      {".5s", kSecond / 2},
      {"1.s", kSecond},
      {"-1m30s", -90 * kSecond},
      {"+2s", 2 * kSecond},
      {"1.0000000000000000000000001s", kSecond},
      {"9223372036854775807ns", kMax},
      {"-9223372036854775808ns", kMin},
      {"2562047h", std::int64_t{2562047} * 3600 * kSecond},
      {"9223372036854775808ns", std::nullopt},
      {"2562048h", std::nullopt},
      {"9223372036854775808ns9223372036854775808ns", std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"5d", std::nullopt},
      {"1x", std::nullopt},
      {"h", std::nullopt},
      {".s", std::nullopt},
      {"1h 30m", std::nullopt},
      {"1e3", std::nullopt},
      {"1\xCE\xBC", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDurationText(c.text), c.nanoseconds) << c.text;
}

}  // namespace
}  // namespace zf::config
