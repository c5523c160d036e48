/*
 * Checks the reading and writing of date-times through tables of texts and expected results.
 * ParseExpiration accepts many forms and falls back from one to the next, while ParseRfc3339 takes
 * one strict form; both return a Result holding a DateTime or an error message. The tests pass
 * such values on to FormatExpiration, which writes three fraction digits, and FormatRfc3339, which
 * writes only the digits needed. Conversions to and from the system clock and the whole-second UTC
 * text are checked as well, including instants before 1970.
 */
#include "json/date_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zf::json {
namespace {

// Each expiration form, and how the value is written back.
TEST(ExpirationTest, ReadsEveryFormAndWritesMilliseconds) {
  struct Case {
    std::string in;
    std::string written;
  };
  // The written form has exactly three fraction digits, filled up or cut: .05 becomes .050, and
  // .9999999 becomes .999 without carrying into the next second. A missing zone is read as UTC, a
  // given offset is kept, and a zero offset is written as Z.
  const Case cases[] = {
      // 1, 2: six fraction digits, zone with and without colon
      {"2024-10-23T13:42:02.123456Z", "2024-10-23T13:42:02.123Z"},
      {"2024-10-23T13:42:02.123456+02:00", "2024-10-23T13:42:02.123+02:00"},
      {"2024-10-23T13:42:02.123456-0130", "2024-10-23T13:42:02.123-01:30"},
      // 3, 4: three fraction digits
      {"2024-10-23T13:42:02.999-05:30", "2024-10-23T13:42:02.999-05:30"},
      {"2024-10-23T13:42:02.999+0530", "2024-10-23T13:42:02.999+05:30"},
      // 5, 6: RFC 3339, any fraction (cut, not rounded)
      {"2024-10-23T13:42:02Z", "2024-10-23T13:42:02.000Z"},
      {"2024-10-23T13:42:02.9999999+00:00", "2024-10-23T13:42:02.999Z"},
      {"2024-10-23T13:42:02,5Z", "2024-10-23T13:42:02.500Z"},
      {"2024-10-23T13:42:02.123456789123Z", "2024-10-23T13:42:02.123Z"},
      // 7: no zone
      {"2024-10-23T13:42:02", "2024-10-23T13:42:02.000Z"},
      {"2024-10-23T13:42:02.05", "2024-10-23T13:42:02.050Z"},
      // 8, 9: minutes only
      {"2024-10-23T13:42Z", "2024-10-23T13:42:00.000Z"},
      {"2024-10-23T13:42", "2024-10-23T13:42:00.000Z"},
      // 10: blank instead of T
      {"2024-10-23 13:42:02", "2024-10-23T13:42:02.000Z"},
      {"2024-10-23 13:42:02.7", "2024-10-23T13:42:02.700Z"},
      // 11: date alone
      {"2024-10-23", "2024-10-23T00:00:00.000Z"},
      {"2024-02-29", "2024-02-29T00:00:00.000Z"},
      // empty text: the Unix epoch
      {"", "1970-01-01T00:00:00.000Z"},
      // hours may have one digit; years before 1000 keep four digits
      {"2024-10-23T3:04:05Z", "2024-10-23T03:04:05.000Z"},
      {"0099-01-01", "0099-01-01T00:00:00.000Z"},
      {"2024-12-31T23:30:00-01:00", "2024-12-31T23:30:00.000-01:00"},
  };
  for (const Case& c : cases) {
    Result<DateTime> t = ParseExpiration(c.in);
    // The assertion ends the test on failure, because the next line reads the value, which an
    // error result does not have.
    ASSERT_TRUE(t.has_value()) << c.in << ": " << t.error().message();
    EXPECT_EQ(FormatExpiration(*t), c.written) << c.in;
  }
}

// Texts ending in Z are read by a direct path; the same texts with +00:00 go through the
// layouts. Both must give the same instant, and out-of-range fields must still fail.
TEST(ExpirationTest, UtcShortcutAgreesWithTheLayouts) {
  // The list varies the number of fraction digits and adds the edges: a leap day, the first and
  // last four-digit years, and half a second before the epoch.
  const std::string_view utc[] = {
      "2024-10-23T13:42:02Z",           "2024-10-23T13:42:02.1Z",    "2024-10-23T13:42:02.12Z",
      "2024-10-23T13:42:02.123Z",       "2024-10-23T13:42:02.1234Z", "2024-10-23T13:42:02.123456Z",
      "2024-10-23T13:42:02.123456789Z", "2024-02-29T23:59:59.999Z",  "2023-12-31T00:00:00Z",
      "0001-01-01T00:00:00Z",           "9999-12-31T23:59:59Z",      "1969-12-31T23:59:59.5Z",
  };
  for (std::string_view text : utc) {
    // Only the closing Z is replaced, so 2024-10-23T13:42:02Z becomes 2024-10-23T13:42:02+00:00
    // and the remaining fields are the same in both texts.
    std::string with_offset(text.substr(0, text.size() - 1));
    with_offset += "+00:00";
    // Both parsers need the same signature, or this braced list would not compile.
    for (auto parse : {&ParseExpiration, &ParseRfc3339}) {
      Result<DateTime> direct = parse(text);
      Result<DateTime> layout = parse(with_offset);
      ASSERT_TRUE(direct.has_value()) << text << ": " << direct.error().message();
      ASSERT_TRUE(layout.has_value()) << with_offset << ": " << layout.error().message();
      EXPECT_EQ(*direct, *layout) << text;
    }
  }
  // Each text breaks one field: 29 February in a common year, month 13 and month 0, 31 April, hour
  // 24, minute 60, second 60 and day 0. Second 60 is refused too, so leap seconds cannot be read.
  const std::string_view out_of_range[] = {
      "2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z", "2024-00-10T00:00:00Z",
      "2024-04-31T00:00:00Z", "2024-10-23T24:00:00Z", "2024-10-23T13:60:00Z",
      "2024-10-23T13:42:60Z", "2024-10-00T13:42:02Z",
  };
  for (std::string_view text : out_of_range) {
    // The expiration parser must not rescue these through a more lenient form, such as the date
    // alone.
    EXPECT_FALSE(ParseExpiration(text).has_value()) << text;
    EXPECT_FALSE(ParseRfc3339(text).has_value()) << text;
  }
  // Shapes the shortcut leaves to the layouts.
  EXPECT_FALSE(ParseExpiration("2024-10-23T13:42:02.Z").has_value());
  // A point with no digit after it is an error for both parsers.
  EXPECT_FALSE(ParseRfc3339("2024-10-23T13:42:02.Z").has_value());
  // A comma may start the fraction here, and 25 means hundredths, written as .250. The strict
  // parser refuses the comma.
  EXPECT_EQ(FormatExpiration(*ParseExpiration("2024-10-23T13:42:02,25Z")),
            "2024-10-23T13:42:02.250Z");
}

TEST(ExpirationTest, OffsetsDescribeTheSameInstant) {
  // 15:42:02 less the offset of 7200 seconds is 13:42:02 UTC, so both values name one instant
  // although their offsets differ.
  const DateTime a = *ParseExpiration("2024-10-23T15:42:02.000+02:00");
  const DateTime b = *ParseExpiration("2024-10-23T13:42:02Z");
  EXPECT_TRUE(a.SameInstant(b));
  EXPECT_EQ(a.offset_seconds, 7200);
  EXPECT_EQ(b.unix_seconds, 1729690922);
  // An empty expiration is the Unix epoch, not an error and not the zero DateTime, which lies in
  // year 1.
  EXPECT_EQ(ParseExpiration("")->unix_seconds, 0);
}

TEST(ExpirationTest, FailsWithTheErrorOfTheLastForm) {
  struct Case {
    std::string in;
    std::string error;
  };
  // When every form fails, the message comes from the last one tried, the date alone. So hour 25
  // is not reported as out of range: that form reads 2024-10-23 and calls the remaining T25:00:00Z
  // extra text. Quotes and non-ASCII bytes of the input appear escaped in the message.
  const Case cases[] = {
      {"soon", R"(parsing time "soon" as "2006-01-02": cannot parse "soon" as "2006")"},
      {"2024/10/23", R"(parsing time "2024/10/23" as "2006-01-02": cannot parse "/10/23" as "-")"},
      {"2024-1-23", R"(parsing time "2024-1-23" as "2006-01-02": cannot parse "1-23" as "01")"},
      {"2024-13-01", R"(parsing time "2024-13-01": month out of range)"},
      {"2023-02-29", R"(parsing time "2023-02-29": day out of range)"},
      {"2024-10-23T25:00:00Z", R"(parsing time "2024-10-23T25:00:00Z": extra text: "T25:00:00Z")"},
      {"2024-10-23T13:42:02+2:00",
       R"(parsing time "2024-10-23T13:42:02+2:00": extra text: "T13:42:02+2:00")"},
      {"2024-10-23x", R"(parsing time "2024-10-23x": extra text: "x")"},
      // A signed year is no year: without this check "-024" was read as the year -24.
      {"-024-10-23T13:42:02.000Z",
       R"(parsing time "-024-10-23T13:42:02.000Z" as "2006-01-02": cannot parse "-024-10-23T13:42:02.000Z" as "2006")"},
      {"+024-10-23",
       R"(parsing time "+024-10-23" as "2006-01-02": cannot parse "+024-10-23" as "2006")"},
      {"\"2024\"", R"(parsing time "\"2024\"" as "2006-01-02": cannot parse "\"2024\"" as "2006")"},
      {"\xC3\xA9", R"(parsing time "\xc3\xa9" as "2006-01-02": cannot parse "\xc3\xa9" as "2006")"},
  };
  for (const Case& c : cases) {
    Result<DateTime> t = ParseExpiration(c.in);
    ASSERT_FALSE(t.has_value()) << c.in;
    EXPECT_EQ(t.error().message(), c.error) << c.in;
  }
}

TEST(Rfc3339Test, ReadsStrictFormOnly) {
  struct Case {
    std::string in;
    std::string written;  // empty: must fail
  };
  // Trailing zeros of the fraction are dropped, so .120 is written as .12, but all nine digits
  // survive when needed. Refused are one-digit hours, a comma, a lower-case t, a missing zone, and
  // offsets with 24 hours or 60 minutes.
  const Case cases[] = {
      {"2024-01-02T03:04:05Z", "2024-01-02T03:04:05Z"},
      {"2024-01-02T03:04:05.120Z", "2024-01-02T03:04:05.12Z"},
      {"2024-01-02T03:04:05.000000001-07:00", "2024-01-02T03:04:05.000000001-07:00"},
      {"2024-01-02T03:04:05+00:00", "2024-01-02T03:04:05Z"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {"2024-01-02T3:04:05Z", ""},
      {"2024-01-02T03:04:05,5Z", ""},
      {"2024-01-02T03:04:05+24:00", ""},
      {"2024-01-02T03:04:05+01:60", ""},
      {"2024-01-02T03:04:05", ""},
      {"2024-01-02", ""},
      {"+024-01-02T03:04:05Z", ""},
      {"2024-01-02t03:04:05Z", ""},
  };
  for (const Case& c : cases) {
    Result<DateTime> t = ParseRfc3339(c.in);
    // An empty expected text marks a refusal, which works because no successful format gives an
    // empty string.
    if (c.written.empty()) {
      EXPECT_FALSE(t.has_value()) << c.in;
    } else {
      ASSERT_TRUE(t.has_value()) << c.in << ": " << t.error().message();
      EXPECT_EQ(FormatRfc3339(*t), c.written) << c.in;
    }
  }
  // With a single layout the message names that layout and the element that failed: 3 does not fit
  // the two-digit hour, written 15 in the layout.
  EXPECT_EQ(
      ParseRfc3339("2024-01-02T3:04:05Z").error().message(),
      R"(parsing time "2024-01-02T3:04:05Z" as "2006-01-02T15:04:05Z07:00": cannot parse "3" as "15")");
}

TEST(Rfc3339Test, ZeroValue) {
  // A default DateTime is the start of year 1, not the Unix epoch, and reading that same text
  // gives the zero value again.
  EXPECT_EQ(FormatRfc3339(DateTime{}), "0001-01-01T00:00:00Z");
  EXPECT_TRUE(DateTime{}.IsZero());
  EXPECT_TRUE(ParseRfc3339("0001-01-01T00:00:00Z")->IsZero());
}

TEST(TimePointTest, ConvertsBothWays) {
  using namespace std::chrono;
  // Five milliseconds test the leading zeros of the fraction, which must come out as .005 and not
  // .5.
  const system_clock::time_point t = sys_days{2024y / 10 / 23} + 13h + 42min + 2s + 5ms;
  const DateTime d = FromTimePoint(t);
  EXPECT_EQ(FormatExpiration(d), "2024-10-23T13:42:02.005Z");
  EXPECT_EQ(ToTimePoint(d), t);
  // This instant is 0.75 seconds before the epoch. Its text has second 59 and fraction .25, so the
  // split must round down to second -1 plus 250 milliseconds; rounding toward zero would give
  // second 0 and a negative rest.
  const system_clock::time_point before = sys_days{1969y / 12 / 31} + 23h + 59min + 59s + 250ms;
  EXPECT_EQ(FormatRfc3339(FromTimePoint(before)), "1969-12-31T23:59:59.25Z");
  EXPECT_EQ(ToTimePoint(FromTimePoint(before)), before);
  // The zero value lies before what the clock can hold.
  EXPECT_EQ(ToTimePoint(DateTime{}), system_clock::time_point::min());
}

// The reading of log line stamps that log retention relies on.
TEST(Rfc3339Test, ValidAndInvalidTexts) {
  struct Case {
    std::string text;
    // Empty means the text must be refused. A plain number could not say so, since 0 is the valid
    // result for the epoch.
    std::optional<std::int64_t> seconds;
    std::int32_t nanos = 0;
  };
  // The second to fourth rows are one instant: 09:05:09 less one hour and 02:35:09 plus five and a
  // half hours both give 08:05:09 UTC. Fraction digits after the ninth are cut.
  const std::vector<Case> cases = {
      {"1970-01-01T00:00:00Z", 0},
      {"2024-03-07T08:05:09Z", 1709798709},
      {"2024-03-07T09:05:09+01:00", 1709798709},
      {"2024-03-07T02:35:09-05:30", 1709798709},
      {"2024-03-07T08:05:09.5Z", 1709798709, 500'000'000},
      {"2024-03-07T08:05:09.123456789123Z", 1709798709, 123'456'789},
      {"2024-02-29T00:00:00Z", 1709164800},    // leap day
      {"0001-01-01T00:00:00Z", -62135596800},  // far outside a 64-bit nanosecond count
      {"9999-12-31T23:59:59Z", 253402300799},
      {"2023-02-29T00:00:00Z", std::nullopt},  // not a leap year
      {"2024-04-31T00:00:00Z", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-03-07T24:00:00Z", std::nullopt},
      {"2024-03-07T08:60:00Z", std::nullopt},
      {"2024-03-07T08:05:60Z", std::nullopt},
      {"2024-03-07t08:05:09Z", std::nullopt},
      {"2024-03-07 08:05:09Z", std::nullopt},
      {"2024-03-07T08:05:09z", std::nullopt},
      {"2024-03-07T08:05:09", std::nullopt},    // no zone
      {"2024-03-07T08:05:09Z ", std::nullopt},  // trailing text
      {"2024-03-07T08:05:09+0100", std::nullopt},
      {"2024-03-07T08:05:09+24:00", std::nullopt},
      {"2024-03-07T08:05:09.Z", std::nullopt},
      {"2024-3-07T08:05:09Z", std::nullopt},
      {"+024-03-07T08:05:09Z", std::nullopt},
      {"2024/03/07 08:05:09 plain logger line", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseRfc3339(c.text);
    // Comparing the two flags covers both directions, a good text refused and a bad one accepted.
    // Stopping here on a mismatch also keeps the read of the expected seconds from touching an
    // empty optional.
    ASSERT_EQ(parsed.has_value(), c.seconds.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(parsed->unix_seconds, *c.seconds) << c.text;
      // The fraction is held apart from the seconds, so .5 must appear as 500000000 here and leave
      // the seconds unchanged.
      EXPECT_EQ(parsed->nanos, c.nanos) << c.text;
    }
  }
}

// The time stamp of the status report, the log lines and the refusals file.
TEST(UtcTextTest, Rfc3339UtcWholeSeconds) {
  using namespace std::chrono;
  // The fraction is cut, not rounded: 999 milliseconds do not move the text on to second 03.
  EXPECT_EQ(FormatUtcSeconds(sys_days{2024y / 10 / 23} + 13h + 42min + 2s + 999ms),
            "2024-10-23T13:42:02Z");
  EXPECT_EQ(FormatUtcSeconds(system_clock::time_point{}), "1970-01-01T00:00:00Z");
  // Before the epoch, cutting must still go down: half a second before 1970 is 23:59:59, while
  // rounding toward zero would print 1970-01-01T00:00:00Z.
  EXPECT_EQ(FormatUtcSeconds(sys_days{1969y / 12 / 31} + 23h + 59min + 59s + 500ms),
            "1969-12-31T23:59:59Z");
}

}  // namespace
}  // namespace zf::json
