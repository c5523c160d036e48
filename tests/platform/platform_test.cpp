#include "platform/platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/temp_dir.h"

namespace zf::platform {
namespace {

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PlatformTest, ErrnoTextIsLowerCase) {
  EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(ErrnoText(EACCES), "permission denied");
  EXPECT_EQ(ErrnoText(EINVAL), "invalid argument");
}

TEST(PlatformTest, WholeFileReadAndReplace) {
  testing::TempDir dir;
  const auto path = (dir.path() / "f.txt").string();

  auto missing = ReadWholeFile(path);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + path + ": no such file or directory");

  ASSERT_TRUE(ReplaceFileContent(path, "a long first content\n"));
  ASSERT_TRUE(ReplaceFileContent(path, "short"));
  auto read = ReadWholeFile(path);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, "short");

  auto in_missing_dir = ReplaceFileContent((dir.path() / "x" / "y").string(), "z");
  ASSERT_FALSE(in_missing_dir);
  EXPECT_TRUE(in_missing_dir.error().message().ends_with(": no such file or directory"));
}

TEST(PlatformTest, AppendFileKeepsContentAndCreatesWithTheGivenMode) {
  testing::TempDir dir;
  const auto existing = dir.path() / "existing.log";
  std::ofstream(existing) << "first\n";
  {
    auto file = File::OpenAppend(existing.string(), kLogFileMode);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->name(), existing.string());
    ASSERT_TRUE(file->Write("second\n"));
    ASSERT_TRUE(file->Sync());
  }
  EXPECT_EQ(ReadAll(existing), "first\nsecond\n");

  const auto created = dir.path() / "created.log";
  const mode_t old_mask = ::umask(022);
  auto file = File::OpenAppend(created.string(), kLogFileMode);
  ::umask(old_mask);
  ASSERT_TRUE(file);
  struct stat st {};
  ASSERT_EQ(::stat(created.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  auto bad = File::OpenAppend((dir.path() / "none" / "x.log").string(), kLogFileMode);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "open " + (dir.path() / "none" / "x.log").string() + ": no such file or directory");
}

TEST(PlatformTest, SyncOfAPipeReportsInvalidArgument) {
  testing::TempDir dir;
  const auto fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Read-write open of a FIFO does not wait for a peer on Linux.
  auto file = File::OpenAppend(fifo.string(), 0600);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->Write("x"));
  auto synced = file->Sync();
  ASSERT_FALSE(synced);
  EXPECT_EQ(synced.error().message(), "sync " + fifo.string() + ": invalid argument");
}

TEST(PlatformTest, MovedFileIsClosedOnce) {
  testing::TempDir dir;
  auto file = File::OpenAppend((dir.path() / "m.log").string(), kLogFileMode);
  ASSERT_TRUE(file);
  File moved = std::move(*file);
  File assigned = File::Stdout();
  assigned = std::move(moved);
  EXPECT_TRUE(assigned.Write("ok\n"));
  EXPECT_EQ(ReadAll(dir.path() / "m.log"), "ok\n");
}

TEST(PlatformTest, EnvironmentAndHostName) {
  ::setenv("ZF_PLATFORM_TEST_VAR", "value", 1);
  EXPECT_EQ(GetEnv("ZF_PLATFORM_TEST_VAR"), "value");
  ::unsetenv("ZF_PLATFORM_TEST_VAR");
  EXPECT_EQ(GetEnv("ZF_PLATFORM_TEST_VAR"), std::nullopt);
  auto host = HostName();
  ASSERT_TRUE(host);
  EXPECT_FALSE(host->empty());
}

TEST(PlatformDeathTest, ExitProcessFlushesStdioAndEndsDespiteLiveThreads) {
  EXPECT_EXIT(
      {
        std::setvbuf(stderr, nullptr, _IOFBF, 4096);
        std::fputs("buffered text", stderr);
        std::thread([] {
          while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
        }).detach();
        ExitProcess(3);
      },
      ::testing::ExitedWithCode(3), "buffered text");
}

}  // namespace
}  // namespace zf::platform
