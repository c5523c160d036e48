/*
 * Builds loggers from a path, a level name, a number of days, a console flag and a fixed clock,
 * writes entries, and then compares what reached the log file, stdout and stderr. With the clock
 * held at noon on 2024-03-15, whole lines can be compared as text, time stamp included. The cases
 * run from old lines being trimmed before the first append, through file mode and level filtering,
 * to the fallback when the log cannot be opened. Several tests read the file while the logger is
 * still alive, so entries have to reach it without waiting for the logger's destruction.
 */
#include "logging/create_logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace zf::logging {
namespace {

using namespace std::chrono;
using ::testing::HasSubstr;

// A path that cannot be opened reads as empty text, so a missing log shows up as a failed
// comparison and not as an exception.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

const Clock::TimePoint kNow = sys_days(year(2024) / 3 / 15) + hours(12);

TEST(CreateLoggerTest, TrimsThenAppendsToTheFile) {
  testing::TempDir dir;
  const auto path = dir.path() / "zorvik.log";
  // Fourteen days before noon on 15 March is noon on 1 March, so the February line goes and the 14
  // March line stays. The continuation line carries no time stamp and survives although the entry
  // it belonged to is dropped.
  WriteAll(path,
           "2024-02-01T00:00:00Z\tinfo\told\n"
           "continuation of an old message\n"
           "2024-03-14T00:00:00Z\tinfo\tkept\n");
  FakeClock clock(kNow);
  auto log = CreateLogger(path.string(), "info", 14, false, clock);
  log->Info("started");
  log->Debug("hidden");
  EXPECT_EQ(ReadAll(path),
            "continuation of an old message\n"
            "2024-03-14T00:00:00Z\tinfo\tkept\n"
            "2024-03-15T12:00:00Z\tinfo\tstarted\n");
}

TEST(CreateLoggerTest, LevelNames) {
  // Case is ignored, but the spelling counts: "WARNING" selects the warn level, while "warn" is
  // not a known name and gives info, just as an empty name does.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"debug", {"debug", "info", "warn", "error"}},
      {"info", {"info", "warn", "error"}},
      {"WARNING", {"warn", "error"}},
      {"warn", {"info", "warn", "error"}},
      {"Error", {"error"}},
      {"", {"info", "warn", "error"}},
  };
  for (const auto& [level, written] : cases) {
    // A new directory for each case keeps the lines of one level out of the next comparison.
    testing::TempDir dir;
    const auto path = dir.path() / "l.log";
    FakeClock clock(kNow);
    auto log = CreateLogger(path.string(), level, 14, false, clock);
    log->Debug("m");
    log->Info("m");
    log->Warn("m");
    log->Error("m");
    std::string expected;
    for (const auto& name : written) expected += "2024-03-15T12:00:00Z\t" + name + "\tm\n";
    EXPECT_EQ(ReadAll(path), expected) << level;
  }
}

TEST(CreateLoggerTest, NewFileIsCreatedReadableAndWritableForItsOwnerOnly) {
  testing::TempDir dir;
  const auto path = dir.path() / "new.log";
  // With the mask cleared, 0600 can only come from the mode the logger asks for; a mask of 077
  // would turn even 0666 into 0600. The mask belongs to the whole process, so it is put back
  // before any check can leave the test.
  const mode_t old_mask = ::umask(0);
  FakeClock clock(kNow);
  auto log = CreateLogger(path.string(), "info", 14, false, clock);
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(CreateLoggerTest, ConsoleCopyIsIdentical) {
  testing::TempDir dir;
  const auto path = dir.path() / "both.log";
  FakeClock clock(kNow);
  ::testing::internal::CaptureStdout();
  {
    // The inner scope destroys the logger before the captured output is collected.
    auto log = CreateLogger(path.string(), "info", 14, true, clock);
    log->Info("to both", {String("k", "v")});
    log->Debug("to none");
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "2024-03-15T12:00:00Z\tinfo\tto both\t{\"k\": \"v\"}\n");
  EXPECT_EQ(ReadAll(path), out);
}

TEST(CreateLoggerTest, UnopenableFileFallsBackToStdoutOnly) {
  testing::TempDir dir;
  // The parent directory does not exist, so opening the log for append fails.
  const auto path = dir.path() / "no-such-dir" / "zorvik.log";
  FakeClock clock(kNow);
  // Stdout must get the line exactly once for both flag values: the fallback adds the console when
  // it was off and does not double it when it was on.
  for (bool console : {false, true}) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    {
      auto log = CreateLogger(path.string(), "info", 14, console, clock);
      log->Info("only here");
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "2024-03-15T12:00:00Z\tinfo\tonly here\n") << console;
    // Only the shape of the date and time is matched, since this message does not carry the fake
    // clock's time.
    const std::regex plain(
        "\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} error creating/opening logfile: open " +
        path.string() +
        ": no such file or directory; application will exclusivlely log to console\n");
    EXPECT_TRUE(std::regex_match(err, plain)) << err;
  }
}

TEST(CreateLoggerTest, FailedRewriteIsReportedOnStdoutWithoutLineEnd) {
  // Readable, not empty and not writable even for root.
  const std::string path = "/proc/sys/kernel/osrelease";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no read-only kernel file to try";
  FakeClock clock(kNow);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  { auto log = CreateLogger(path, "info", 14, false, clock); }
  const std::string out = ::testing::internal::GetCapturedStdout();
  ::testing::internal::GetCapturedStderr();
  // Just the beginning is compared because the end of the temporary file's name is not fixed.
  EXPECT_TRUE(
      out.starts_with("error writing cleaned log file: create /proc/sys/kernel/osrelease.tmp-"))
      << out;
  EXPECT_NE(out.back(), '\n');
}

TEST(CreateLoggerTest, ConcurrentEntriesNeverMixWithinALine) {
  testing::TempDir dir;
  const auto path = dir.path() / "threads.log";
  FakeClock clock(kNow);
  auto log = CreateLogger(path.string(), "info", 14, false, clock);
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing t while threads
    // start. The rest is captured by reference, which holds because the threads are joined before
    // those variables go away.
    threads.emplace_back([&, t] {
      // Long lines make a torn write visible.
      const std::string body(5000, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) log->Info(body, {Int("i", i)});
    });
  }
  for (auto& th : threads) th.join();
  std::ifstream in(path);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    // The six characters skipped are tab, "info" and tab. The first message character then names
    // the writing thread, and the next 5000 must all equal it, followed directly by the fields.
    const auto msg_start = line.find("\tinfo\t") + 6;
    const char c = line[msg_start];
    ASSERT_EQ(line.substr(msg_start, 5000), std::string(5000, c)) << "line " << count;
    ASSERT_THAT(line.substr(msg_start + 5000), HasSubstr("\t{\"i\": "));
  }
  // Eight threads with 200 lines each make 1600; a lost or split line would change the count.
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace zf::logging
