/*
 * Checks how old lines are removed from a log, in three layers: the cutoff instant worked out from
 * a number of days, the filter that applies it to text, and the rewrite of a file on disk. A
 * cutoff is a count of nanoseconds since 1970, or no value when the window is too long, in which
 * case the filter keeps all lines. The file tests also cover what must survive a rewrite, such as
 * the permissions, and that a failed one leaves the log as it was.
 */
#include "logging/retention.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "json/date_time.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace zf::logging {
namespace {

using namespace std::chrono;

// The count fits in 64 bits for the dates used here and is widened on return, because cutoffs
// themselves can lie far outside that range.
__int128 Ns(Clock::TimePoint t) { return duration_cast<nanoseconds>(t.time_since_epoch()).count(); }

TEST(RetentionCutoffTest, WindowOfWholeDays) {
  const Clock::TimePoint now = sys_days(year(2024) / 3 / 15) + hours(12);
  EXPECT_EQ(RetentionCutoff(now, 14), Ns(now - days(14)));
  EXPECT_EQ(RetentionCutoff(now, 0), Ns(now));
  // A negative number of days moves the cutoff into the future, so lines written right now are
  // dropped as well.
  EXPECT_EQ(RetentionCutoff(now, -2), Ns(now + days(2)));
  // 106751 days is the longest window a signed 64-bit nanosecond count holds.
  EXPECT_TRUE(RetentionCutoff(now, 106751).has_value());
  // 106752 days are 9,223,372,800 seconds, just above the 9,223,372,036 whole seconds that fit in
  // 64 bits as nanoseconds. One day less is 9,223,286,400 and still fits.
  EXPECT_FALSE(RetentionCutoff(now, 106752).has_value());
  EXPECT_FALSE(RetentionCutoff(now, std::numeric_limits<std::int64_t>::max()).has_value());
  // A hugely negative retention still drops every dated line.
  auto far = RetentionCutoff(now, std::numeric_limits<std::int64_t>::min());
  ASSERT_TRUE(far.has_value());
  // The end of the year 9999 is about 2.5e20 nanoseconds, beyond 64 bits, so this comparison works
  // only with the wider type.
  EXPECT_GT(*far, json::ParseRfc3339("9999-12-31T23:59:59Z")->Nanoseconds());
}

TEST(DropOldLinesTest, KeepsUndatedAndRecentLines) {
  const Clock::TimePoint now = sys_days(year(2024) / 3 / 15) + hours(12);
  const auto cutoff14 = RetentionCutoff(now, 14);  // 2024-03-01T12:00:00Z
  struct Case {
    std::string name;
    std::string content;
    std::optional<__int128> cutoff;
    std::string kept;
  };
  // A line is dropped only when it starts with a time stamp, followed by a tab, that lies before
  // the cutoff; equality keeps it. Stamps are compared as instants: 13:00:00+01:00 is 12:00:00Z,
  // exactly the cutoff, while 12:59:59+01:00 is one second too old. Anything else stays byte for
  // byte, including blank lines and a last line without a line end.
  const std::vector<Case> cases = {
      {"older dropped, equal and newer kept",
       "2024-03-01T11:59:59Z\tinfo\told\n"
       "2024-03-01T12:00:00Z\tinfo\tat cutoff\n"
       "2024-03-10T00:00:00Z\tinfo\tnew\n",
       cutoff14, "2024-03-01T12:00:00Z\tinfo\tat cutoff\n2024-03-10T00:00:00Z\tinfo\tnew\n"},
      {"undated lines are kept",
       "2024-02-01T00:00:00Z\tinfo\tmulti\ncontinued line\n\n2024/02/01 00:00:00 plain\nno tab",
       cutoff14, "continued line\n\n2024/02/01 00:00:00 plain\nno tab"},
      {"every line old with a final line end gives an empty file",
       "2024-01-01T00:00:00Z\tinfo\ta\n2024-01-02T00:00:00Z\tinfo\tb\n"
       "2024-01-03T00:00:00Z\terror\tc\t{\"k\": 1}\n",
       cutoff14, ""},
      {"offsets compare as instants",
       "2024-03-01T13:00:00+01:00\tinfo\tequal instant\n"
       "2024-03-01T12:59:59+01:00\tinfo\tone second older\n",
       cutoff14, "2024-03-01T13:00:00+01:00\tinfo\tequal instant\n"},
      {"no final line end is kept as it is", "2024-03-14T00:00:00Z\tinfo\ta", cutoff14,
       "2024-03-14T00:00:00Z\tinfo\ta"},
      {"window too large keeps everything", "0001-01-01T00:00:00Z\tinfo\tancient\n", std::nullopt,
       "0001-01-01T00:00:00Z\tinfo\tancient\n"},
      {"zero days drops lines written before now",
       "2024-03-15T11:59:59Z\tinfo\tearlier today\n2024-03-15T12:00:00Z\tinfo\tnow\n",
       RetentionCutoff(now, 0), "2024-03-15T12:00:00Z\tinfo\tnow\n"},
      {"negative days drops every dated line", "2024-03-15T12:00:00Z\tinfo\tnow\nplain\n",
       RetentionCutoff(now, -1), "plain\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(DropOldLines(c.content, c.cutoff), c.kept) << c.name;
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(TrimLogFileTest, RewritesTheFileInPlace) {
  testing::TempDir dir;
  const auto path = dir.path() / "zorvik.log";
  // The time is midnight here, so the window of 14 days starts at 2024-03-01T00:00:00Z: the
  // January line is outside it and the March line inside.
  const Clock::TimePoint now = sys_days(year(2024) / 3 / 15);
  { std::ofstream(path) << "2024-01-01T00:00:00Z\tinfo\told\n2024-03-14T00:00:00Z\tinfo\tnew\n"; }
  ::chmod(path.c_str(), 0600);
  ASSERT_TRUE(TrimLogFile(path.string(), 14, now));
  EXPECT_EQ(ReadAll(path), "2024-03-14T00:00:00Z\tinfo\tnew\n");
  // The same file is rewritten: its permissions stay.
  EXPECT_EQ(std::filesystem::status(path).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(TrimLogFileTest, MissingOrEmptyFileIsLeftAlone) {
  testing::TempDir dir;
  const auto missing = dir.path() / "missing.log";
  EXPECT_TRUE(TrimLogFile(missing.string(), 14, Clock::TimePoint{}));
  // Trimming a missing log succeeds without creating it.
  EXPECT_FALSE(std::filesystem::exists(missing));
  const auto empty = dir.path() / "empty.log";
  { std::ofstream{empty}; }
  EXPECT_TRUE(TrimLogFile(empty.string(), 14, Clock::TimePoint{}));
  EXPECT_EQ(std::filesystem::file_size(empty), 0u);
}

TEST(TrimLogFileTest, RewriteFailureIsReturned) {
  // A readable, non-empty file that nobody (root included) may write.
  const std::string path = "/proc/sys/kernel/osrelease";
  auto content = platform::ReadWholeFile(path);
  // An empty file would be left alone and count as success, so the test needs some content to
  // force a rewrite.
  if (!content || content->empty()) GTEST_SKIP() << "no read-only kernel file to try";
  // The kernel release text has no dated line to drop, yet the call still fails: the temporary
  // file is created even when the content would stay the same.
  auto trimmed = TrimLogFile(path, 14, Clock::TimePoint{});
  ASSERT_FALSE(trimmed);
  EXPECT_TRUE(trimmed.error().message().starts_with("create /proc/sys/kernel/osrelease.tmp-"))
      << trimmed.error().message();
}

TEST(TrimLogFileTest, ABigLogIsTrimmedThroughATemporaryFileKeepingItsMode) {
  testing::TempDir dir;
  const auto path = dir.path() / "big.log";
  // 100 MB of old lines around a few recent ones; a line longer than a read chunk included.
  {
    std::ofstream out(path, std::ios::binary);
    // Each old line is 97 bytes long, so the 1,300,000 of them come to about 126 MB, above the
    // size checked below.
    const std::string old_line = "2001-01-01T00:00:00Z\tinfo\t" + std::string(70, 'o') + "\n";
    for (int i = 0; i < 1'000'000; ++i) out << old_line;
    out << "2099-01-01T00:00:00Z\tinfo\tkept one\n";
    out << "continuation " << std::string(200000, 'c') << "\n";
    for (int i = 0; i < 300'000; ++i) out << old_line;
    out << "2099-01-01T00:00:00Z\tinfo\tkept two\n";
  }
  ::chmod(path.c_str(), 0640);
  ASSERT_GT(std::filesystem::file_size(path), 100'000'000u);
  // This time is in November 2023, which puts the 2001 lines before the cutoff and the 2099 lines
  // after it. The long continuation line has no stamp and must come through in one piece.
  ASSERT_TRUE(
      TrimLogFile(path.string(), 14, Clock::TimePoint(std::chrono::seconds(1'700'000'000))));
  EXPECT_EQ(platform::ReadWholeFile(path.string()).value(),
            "2099-01-01T00:00:00Z\tinfo\tkept one\ncontinuation " + std::string(200000, 'c') +
                "\n2099-01-01T00:00:00Z\tinfo\tkept two\n");
  EXPECT_EQ(platform::FileMode(path.string()), 0640u);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(e.path().filename().string());
  }
  // Seeing only the log in its directory shows that the temporary file was either moved into place
  // or removed.
  EXPECT_EQ(names, std::vector<std::string>{"big.log"}) << "no temporary file left";
}

TEST(TrimLogFileTest, AFailedRewriteLeavesTheLogWhole) {
  testing::TempDir dir;
  const auto sub = dir.path() / "ro";
  std::filesystem::create_directory(sub);
  const auto path = sub / "x.log";
  std::ofstream(path) << "2001-01-01T00:00:00Z\tinfo\told\n";
  ::chmod(sub.c_str(), 0500);  // no temporary file can be created beside the log
  // Root may write despite the mode bits, so the rewrite would succeed and there would be no
  // failure to test.
  if (::access(sub.c_str(), W_OK) == 0) GTEST_SKIP() << "running as root";
  // The result is stored and not asserted at once, so that the directory becomes writable again
  // before a failed check can leave the test. Otherwise the log inside it could not be deleted.
  auto trimmed =
      TrimLogFile(path.string(), 14, Clock::TimePoint(std::chrono::seconds(1'700'000'000)));
  ::chmod(sub.c_str(), 0700);
  ASSERT_FALSE(trimmed);
  // The only line is old enough to be dropped, so finding it proves that the log was not touched
  // before the failure.
  EXPECT_EQ(platform::ReadWholeFile(path.string()).value(), "2001-01-01T00:00:00Z\tinfo\told\n");
}

}  // namespace
}  // namespace zf::logging
