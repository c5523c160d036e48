/*
 * Exercises the platform layer on a POSIX system against real files, limits and environment
 * variables. File tests work in their own testing::TempDir and read results back through ReadAll
 * or ModeOf, which do not use the File class under test. The umask belongs to the whole process,
 * so tests that change it restore it before their first assertion on the result. The two death
 * tests run in a child process, because their code ends the process or lowers a limit for good.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/process_guard.h"
#include "support/subprocess.h"

namespace zf::platform {
namespace {

// A file that cannot be opened gives an empty string here, so callers compare with non-empty text
// to tell the two cases apart.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The C library's own texts start with a capital letter. The lower-case form is what follows the
// colon in the error messages checked below.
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

  // The second content is shorter on purpose: without truncation the file would read "shortg first
  // content\n".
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
  // The unnamed stream is destroyed at the end of this statement, so "first\n" is on file before
  // OpenAppend runs.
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
  // Restored before the ASSERT below, because a failing ASSERT leaves the test at once and later
  // tests would inherit the mask. A file asked for with 0666 would end up as 0644 under 022, so
  // 0600 shows that the narrow mode was requested.
  const mode_t old_mask = ::umask(022);
  auto file = File::OpenAppend(created.string(), kLogFileMode);
  ::umask(old_mask);
  ASSERT_TRUE(file);
  struct stat st {};
  ASSERT_EQ(::stat(created.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto bad = File::OpenAppend((dir.path() / "none" / "x.log").string(), kLogFileMode);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "open " + (dir.path() / "none" / "x.log").string() + ": no such file or directory");
}

TEST(PlatformTest, SyncOfAPipeHasNothingToCommit) {
  testing::TempDir dir;
  const auto fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Read-write open of a FIFO does not wait for a peer on Linux.
  auto file = File::OpenAppend(fifo.string(), 0600);
  ASSERT_TRUE(file);
  // One byte fits the pipe's buffer, so the write returns although nobody reads.
  ASSERT_TRUE(file->Write("x"));
  // Standard output of a cron or systemd run is a pipe: flushing it is not a failure.
  EXPECT_TRUE(file->Sync());
}

// Uses lstat so that a symbolic link reports its own mode and not that of its target. If lstat
// fails, the expectation is recorded and the zeroed struct gives mode 0.
mode_t ModeOf(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);
  return st.st_mode & 0777;
}

TEST(PlatformTest, NewFilesAreOwnerOnlyAndNeverOpenedThroughALink) {
  testing::TempDir dir;
  const auto victim = dir.path() / "victim.txt";
  std::ofstream(victim) << "keep";
  const auto link = dir.path() / "planted";
  std::filesystem::create_symlink(victim, link);

  // The name is taken by the link itself, so exclusive creation must fail even though the caller
  // could write to the target. The read of the victim below covers this attempt and the direct
  // one.
  auto through_link = File::CreateNew(link.string(), kFeedFileMode);
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error().message(), "create " + link.string() + ": file exists");
  auto over_file = File::CreateNew(victim.string(), kFeedFileMode);
  ASSERT_FALSE(over_file);
  EXPECT_EQ(ReadAll(victim), "keep");

  // A mask of 0 removes no bits, so the 0600 found below can only come from the code under test.
  const mode_t old_mask = ::umask(0);
  auto fresh = File::CreateNew((dir.path() / "fresh").string(), kFeedFileMode);
  auto log = File::OpenAppend((dir.path() / "new.log").string(), kLogFileMode);
  ::umask(old_mask);
  ASSERT_TRUE(fresh);
  ASSERT_TRUE(log);
  EXPECT_EQ(ModeOf(dir.path() / "fresh"), 0600u);
  EXPECT_EQ(ModeOf(dir.path() / "new.log"), 0600u);
}

TEST(PlatformTest, TemporaryFileReplacesALinkAtomically) {
  testing::TempDir dir;
  const auto victim = dir.path() / "victim.txt";
  std::ofstream(victim) << "keep";
  const auto target = dir.path() / "feed.json";
  std::filesystem::create_symlink(victim, target);

  // The temporary name extends the target's full path, which keeps both in one directory. A rename
  // can then swap the file in without copying across file systems.
  auto temp = File::CreateTempBeside(target.string());
  ASSERT_TRUE(temp);
  EXPECT_TRUE(temp->name().starts_with(target.string() + ".tmp-")) << temp->name();
  EXPECT_EQ(ModeOf(temp->name()), 0600u);
  ASSERT_TRUE(temp->Write("new content"));
  ASSERT_TRUE(temp->Close());
  EXPECT_TRUE(temp->Close());  // a second close does nothing
  // Made while the first temporary file still exists: two writers of one target must not share a
  // name.
  auto other = File::CreateTempBeside(target.string());
  ASSERT_TRUE(other);
  EXPECT_NE(other->name(), temp->name());

  // The rename replaces the directory entry, here the link. Writing through the link instead would
  // have changed the victim, which must still say "keep".
  ASSERT_TRUE(ReplaceFile(temp->name(), target.string()));
  EXPECT_FALSE(std::filesystem::is_symlink(target));
  EXPECT_EQ(ReadAll(target), "new content");
  EXPECT_EQ(ReadAll(victim), "keep");
  EXPECT_FALSE(std::filesystem::exists(temp->name()));

  // Removing a name that is gone counts as success, so cleanup may run twice.
  ASSERT_TRUE(RemoveFile(other->name()));
  EXPECT_TRUE(RemoveFile(other->name()));  // already gone
  auto bad = ReplaceFile((dir.path() / "missing").string(), target.string());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().ends_with(": no such file or directory"));
}

TEST(PlatformTest, ReadModeAndSetMode) {
  testing::TempDir dir;
  const auto path = dir.path() / "r.txt";
  std::ofstream(path) << "0123456789";
  auto file = File::OpenRead(path.string());
  ASSERT_TRUE(file);
  char buffer[4];
  // Read reports how many bytes it stored and adds no terminator, so the string is built from the
  // count: 4 of the file's 10 bytes.
  auto n = file->Read(buffer, sizeof(buffer));
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buffer, *n), "0123");
  auto writable = File::OpenAppend(path.string(), kLogFileMode);
  ASSERT_TRUE(writable);
  ASSERT_TRUE(writable->SetMode(0640));
  EXPECT_EQ(FileMode(path.string()), 0640u);
  EXPECT_EQ(FileMode((dir.path() / "missing").string()), std::nullopt);
  EXPECT_FALSE(File::OpenRead((dir.path() / "missing").string()));
}

TEST(PlatformTest, RunLockIsExclusiveAndReleasedWithItsOwner) {
  testing::TempDir dir;
  const std::string path = (dir.path() / kRunLockFileName).string();
  {
    auto first = RunLock::Acquire(path);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(ModeOf(path), 0600u);
    // Refused even within the same process, so the lock has to belong to the open file. A classic
    // fcntl record lock belongs to the process and would be granted again here.
    auto second = RunLock::Acquire(path);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "lock " + path + ": held by another process");
    // Ownership moves with the object: the lock must stay held by `moved` although `first` gave it
    // up. The end of the block releases it.
    RunLock moved = std::move(*first);
    EXPECT_FALSE(RunLock::Acquire(path));
  }
  EXPECT_TRUE(RunLock::Acquire(path));

  // A link planted at the lock's name is not followed.
  const auto link = dir.path() / "link.lock";
  // The link dangles. An open that followed it with creation allowed would make "elsewhere", so
  // the absence of that file proves the link was not followed.
  std::filesystem::create_symlink(dir.path() / "elsewhere", link);
  EXPECT_FALSE(RunLock::Acquire(link.string()));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "elsewhere"));
}

// The exit code tells the outcomes apart: 2 when the call fails, 1 when a limit is not zero, 0
// when both are. The hard limit is checked too, because a process could otherwise raise its soft
// limit again.
TEST(PlatformDeathTest, CoreDumpsCanBeSwitchedOff) {
  EXPECT_EXIT(
      {
        if (!DisableCoreDumps()) ExitProcess(2);
        struct rlimit limit {};
        ::getrlimit(RLIMIT_CORE, &limit);
        ExitProcess(limit.rlim_cur == 0 && limit.rlim_max == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The open file passes from `file` to `moved` to `assigned`, the last by assignment over an object
// that already held standard output. The write succeeds only if no step closed it on the way.
TEST(PlatformTest, MovedFileIsClosedOnce) {
  testing::TempDir dir;
  auto file = File::OpenAppend((dir.path() / "m.log").string(), kLogFileMode);
  ASSERT_TRUE(file);
  File moved = std::move(*file);
  File assigned = File::Stdout();
  assigned = std::move(moved);
  EXPECT_TRUE(assigned.Write("ok\n"));
  // Read while `assigned` is still open, so Write must hand its bytes to the system without
  // waiting for a close.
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

// With full buffering the text stays in memory until someone flushes it, and the parent matches it
// on the child's stderr. The detached thread never ends, so an exit that waited for it would hang.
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
