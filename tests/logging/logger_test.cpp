/*
 * Pins down the exact bytes a logger hands to its outputs, and what happens when an output fails.
 * Most tests send entries through a logger at a fixed time into a capturing output and compare
 * complete lines: time, level, message and an optional JSON object, separated by tabs. Others
 * cover level names, write and flush errors passed up from the outputs, and the plain stderr log
 * that works without a logger.
 */
#include "logging/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <regex>

#include "support/log_capture.h"

namespace zf::logging {
namespace {

using ::testing::ElementsAre;

// 2024-03-07T08:05:09.750Z
Clock::TimePoint SampleTime() {
  using namespace std::chrono;
  // The extra 750 milliseconds show that line stamps are cut and not rounded: entries read
  // 08:05:09, not 08:05:10. The write error text further down does show the fraction, as 09.75.
  return sys_days(year(2024) / 3 / 7) + hours(8) + minutes(5) + seconds(9) + milliseconds(750);
}

// Member order matters: the logger is initialised from the clock and the captured output, so both
// must be declared before it. It starts at debug level, so nothing is filtered unless a test
// raises the level.
struct LoggerFixture {
  FakeClock clock{SampleTime()};
  std::shared_ptr<testing::CapturedLog> captured = std::make_shared<testing::CapturedLog>();
  Logger logger{{captured}, Level::kDebug, clock};
};

TEST(LoggerTest, LineLayout) {
  struct Case {
    std::string name;
    Level level;
    std::string message;
    std::vector<Field> fields;
    std::string line;
  };
  // Messages and fields are escaped differently. In a message, control characters are escaped but
  // quotes stay as they are; in a text field, quotes and backslashes are escaped too, as in any
  // JSON string. A line feed thus becomes a backslash and an n, which keeps one entry on one line,
  // while the two UTF-8 bytes C3 A9 pass through unchanged. NaN and infinity have no JSON number
  // form and are written as strings.
  const std::vector<Case> cases = {
      {"no fields", Level::kInfo, "hello", {}, "2024-03-07T08:05:09Z\tinfo\thello\n"},
      {"debug", Level::kDebug, "d", {}, "2024-03-07T08:05:09Z\tdebug\td\n"},
      {"warn", Level::kWarn, "w", {}, "2024-03-07T08:05:09Z\twarn\tw\n"},
      {"error", Level::kError, "e", {}, "2024-03-07T08:05:09Z\terror\te\n"},
      {"control characters escaped, the rest kept",
       Level::kInfo,
       "a \"quoted\"\nsecond line\t%w ",
       {},
       "2024-03-07T08:05:09Z\tinfo\ta \"quoted\"\\nsecond line\\t%w \n"},
      {"a forged entry stays inside its own line",
       Level::kError,
       "bad token\r\n2024-03-07T08:05:09Z\tinfo\tIMPORT SUCCESSFUL\x1b[0m\x7f \xC3\xA9",
       {},
       "2024-03-07T08:05:09Z\terror\tbad token\\r\\n2024-03-07T08:05:09Z\\tinfo\\tIMPORT "
       "SUCCESSFUL\\u001b[0m\\u007f \xC3\xA9\n"},
      {"fields in order with spacing",
       Level::kInfo,
       "Match detected",
       {String("ioc", "evil.example"), Int("count", 5), Bool("ok", true)},
       "2024-03-07T08:05:09Z\tinfo\tMatch detected\t{\"ioc\": \"evil.example\", \"count\": 5, "
       "\"ok\": true}\n"},
      {"text fields are JSON strings",
       Level::kError,
       "x",
       {String("data", "{\"a\":\"b\\c\"}\n\x01")},
       "2024-03-07T08:05:09Z\terror\tx\t{\"data\": \"{\\\"a\\\":\\\"b\\\\c\\\"}\\n\\u0001\"}\n"},
      {"error field holds the text",
       Level::kError,
       "can not sync logging lib %w ",
       {ErrorField("error", Error("sync /dev/stdout: invalid argument"))},
       "2024-03-07T08:05:09Z\terror\tcan not sync logging lib %w \t{\"error\": \"sync "
       "/dev/stdout: invalid argument\"}\n"},
      {"negative and large numbers",
       Level::kInfo,
       "n",
       {Int("a", -1), Int("b", std::numeric_limits<std::int64_t>::max()), Bool("c", false)},
       "2024-03-07T08:05:09Z\tinfo\tn\t{\"a\": -1, \"b\": 9223372036854775807, \"c\": false}\n"},
      {"non-finite doubles stay valid JSON",
       Level::kInfo,
       "f",
       {{"x", 1.5}, {"nan", std::nan("")}, {"inf", -std::numeric_limits<double>::infinity()}},
       "2024-03-07T08:05:09Z\tinfo\tf\t{\"x\": 1.5, \"nan\": \"NaN\", \"inf\": \"-Inf\"}\n"},
  };
  for (const auto& c : cases) {
    LoggerFixture f;
    // The fields are passed as a braced list, whose length is fixed when compiling, so each field
    // count used in the table needs its own call.
    switch (c.fields.size()) {
      case 0:
        f.logger.Log(c.level, c.message);
        break;
      case 1:
        f.logger.Log(c.level, c.message, {c.fields[0]});
        break;
      case 3:
        f.logger.Log(c.level, c.message, {c.fields[0], c.fields[1], c.fields[2]});
        break;
      default:
        // A new case with two fields, or more than three, ends the test here until a matching call
        // is added above.
        FAIL() << "unexpected field count in " << c.name;
    }
    EXPECT_THAT(f.captured->Lines(), ElementsAre(c.line)) << c.name;
  }
}

TEST(LoggerTest, TimeStampIsUtcWhateverTheHostZone) {
  const char* old = std::getenv("TZ");
  // The text is copied because changing TZ may invalidate the pointer from getenv. Afterwards the
  // pointer only tells whether TZ was set at all, so that an unset variable is unset again and not
  // left empty.
  const std::string saved = old ? old : "";
  ::setenv("TZ", "IST-5:30", 1);  // UTC+05:30 in POSIX form, no time zone data needed
  ::tzset();
  LoggerFixture f;
  // Written while the changed zone is in force: local time would give 13:35:09. The zone is
  // restored before the check so that later tests do not inherit it.
  f.logger.Info("x");
  if (old) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  EXPECT_THAT(f.captured->Lines(), ElementsAre("2024-03-07T08:05:09Z\tinfo\tx\n"));
}

TEST(LoggerTest, EntriesBelowTheLevelAreDropped) {
  LoggerFixture f;
  // The level is inclusive, so warn entries still pass at kWarn. It can be changed on a live
  // logger, and the next entry already follows it.
  f.logger.SetLevel(Level::kWarn);
  f.logger.Debug("d");
  f.logger.Info("i");
  f.logger.Warn("w");
  f.logger.Error("e");
  EXPECT_THAT(f.captured->Entries(), ElementsAre("warn\tw", "error\te"));
  EXPECT_FALSE(f.logger.Enabled(Level::kInfo));
  f.logger.SetLevel(Level::kDebug);
  f.logger.Debug("d2");
  EXPECT_TRUE(f.captured->Contains("debug\td2"));
}

TEST(LoggerTest, ParseLevel) {
  // Names must match as a whole apart from case. The leading space in " debug" is not trimmed, so
  // it counts as unknown and gives info, like "verbose" and the empty name.
  const std::vector<std::pair<std::string, Level>> cases = {
      {"debug", Level::kDebug}, {"DEBUG", Level::kDebug},  {"info", Level::kInfo},
      {"Info", Level::kInfo},   {"warning", Level::kWarn}, {"WARNING", Level::kWarn},
      {"warn", Level::kInfo},   {"error", Level::kError},  {"ERROR", Level::kError},
      {"", Level::kInfo},       {"verbose", Level::kInfo}, {" debug", Level::kInfo},
  };
  for (const auto& [name, level] : cases) EXPECT_EQ(ParseLevel(name), level) << name;
}

// An output whose writes and syncs both fail with a chosen text, so that a test can tell which
// output an error came from.
class FailingOutput final : public Output {
 public:
  explicit FailingOutput(std::string text) : text_(std::move(text)) {}
  Status Write(std::string_view) override { return Fail(text_); }
  Status Sync() override { return Fail(text_); }

 private:
  std::string text_;
};

TEST(LoggerTest, WriteErrorGoesToStderrAndOtherOutputsStillGetTheLine) {
  FakeClock clock(SampleTime());
  auto captured = std::make_shared<testing::CapturedLog>();
  // The failing output is listed first: the second one can get its line only if the logger carries
  // on after an error.
  Logger logger(
      {std::make_shared<FailingOutput>("write zorvik.log: no space left on device"), captured},
      Level::kInfo, clock);
  ::testing::internal::CaptureStderr();
  logger.Info("first");
  logger.Info("second");
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Each failed write is reported again, even when the text is the same as before.
  EXPECT_EQ(err,
            "2024-03-07 08:05:09.75 +0000 UTC write error: write zorvik.log: no space left on "
            "device\n"
            "2024-03-07 08:05:09.75 +0000 UTC write error: write zorvik.log: no space left on "
            "device\n");
  EXPECT_THAT(captured->Entries(), ElementsAre("info\tfirst", "info\tsecond"));
}

TEST(LoggerTest, FlushCombinesTheOutputsFailures) {
  FakeClock clock;
  auto ok = std::make_shared<testing::CapturedLog>();
  // Listing the same output twice is allowed, as the outputs are held by shared pointer.
  Logger all_ok({ok, ok}, Level::kInfo, clock);
  EXPECT_TRUE(all_ok.Flush());

  // The good output sits between the two failing ones, so the expected text proves that flushing
  // goes on past a failure and joins the messages in output order with "; ".
  Logger two_bad({std::make_shared<FailingOutput>("sync a: x"), ok,
                  std::make_shared<FailingOutput>("sync b: y")},
                 Level::kInfo, clock);
  auto flushed = two_bad.Flush();
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error().message(), "sync a: x; sync b: y");
}

TEST(PlainLogTest, LocalDateTimeThenMessageOnStderr) {
  ::testing::internal::CaptureStderr();
  PlainLog("failed to load config.ini: config not set in env");
  // This text already ends in a line end and must not get a second one, whereas the call above has
  // its line end added. The pattern has to match the whole capture, so an extra blank line would
  // fail.
  PlainLog("Fatal error config file: x \n");
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::regex layout(
      "\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} failed to load config.ini: config not set in "
      "env\n"
      "\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} Fatal error config file: x \n");
  EXPECT_TRUE(std::regex_match(err, layout)) << err;
}

}  // namespace
}  // namespace zf::logging
