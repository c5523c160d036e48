// The Windows side of the platform unit: UTF-8 paths and texts over the UTF-16 API, files that
// other processes can read while the program writes them, "\n" written unchanged, owner-only
// files and drive-letter paths.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"
#include "platform/process_guard.h"
#include "support/temp_dir.h"

namespace zf::platform {
namespace {

// Binary mode matters on Windows: text mode would turn "\r\n" back into "\n" and hide a
// translation made by the writer.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PlatformWindowsTest, ErrnoTextReadsAsOnPosix) {
  EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(ErrnoText(EACCES), "permission denied");
}

TEST(PlatformWindowsTest, AppendedLinesKeepTheirLineFeedsAndCanBeReadMeanwhile) {
  testing::TempDir dir;
  const std::string path = PathText(dir.path() / "zorvik.log");
  auto file = File::OpenAppend(path, 0600);
  ASSERT_TRUE(file) << file.error().message();
  ASSERT_TRUE(file->Write("first\n"));
  // An operator's viewer opens the log while the program still has it open.
  std::ifstream reader(FsPath(path), std::ios::binary);
  ASSERT_TRUE(reader.is_open());
  // Written after the reader opened the file but before it reads, so the reader must see both
  // lines through its existing handle.
  ASSERT_TRUE(file->Write("second\n"));
  ASSERT_TRUE(file->Sync());
  std::string seen(std::istreambuf_iterator<char>(reader), {});
  EXPECT_EQ(seen, "first\nsecond\n");
  // A second writer (the next run) appends after what is there.
  auto again = File::OpenAppend(path, 0600);
  // The first File is still open, so this also proves that two writers can hold the log at once.
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->Write("third\n"));
  ASSERT_TRUE(again->Close());
  EXPECT_EQ(ReadAll(FsPath(path)), "first\nsecond\nthird\n");
}

TEST(PlatformWindowsTest, CreateTruncatedEmptiesAnExistingFile) {
  testing::TempDir dir;
  const std::string path = PathText(dir.path() / "feed.json");
  ASSERT_TRUE(ReplaceFileContent(path, "old content\n"));
  auto file = File::CreateTruncated(path, 0600);
  ASSERT_TRUE(file);
  // Shorter than the old content: without truncation the file would read "{}\n content\n".
  ASSERT_TRUE(file->Write("{}\n"));
  ASSERT_TRUE(file->Close());
  EXPECT_EQ(ReadAll(FsPath(path)), "{}\n");
  EXPECT_TRUE(file->Close());  // a second close does nothing
}

TEST(PlatformWindowsTest, NonAsciiAndBackslashPathsWork) {
  testing::TempDir dir;
  // dir.path() is a drive-letter path with backslashes; the file name is UTF-8 text.
  const std::string path = PathText(dir.path()) + "\\z\xC3\xB6rvik-\xE6\x97\xA5.log";
  // Guards the premise of the test: a temporary directory without a drive letter would leave that
  // kind of path untested.
  ASSERT_NE(path.find(":\\"), std::string::npos) << path;
  auto file = File::OpenAppend(path, 0666);
  ASSERT_TRUE(file) << file.error().message();
  ASSERT_TRUE(file->Write("line\n"));
  ASSERT_TRUE(file->Close());
  EXPECT_TRUE(std::filesystem::exists(FsPath(path)));
  // The bytes C3 B6 are UTF-8 for U+00F6 and E6 97 A5 for U+65E5. Decoding them in the ANSI code
  // page would give other characters, and the file would exist under a garbled name.
  EXPECT_EQ(FsPath(path).filename().wstring(), L"z\u00F6rvik-\u65E5.log");
  auto content = ReadWholeFile(path);
  ASSERT_TRUE(content);
  EXPECT_EQ(*content, "line\n");
  // The stdio route has to decode the same UTF-8 path. The returned FILE belongs to the caller,
  // who closes it.
  std::FILE* stdio = OpenStdioFile(path, "rb");
  ASSERT_NE(stdio, nullptr);
  std::fclose(stdio);
}

TEST(PlatformWindowsTest, MissingFilesAreReportedLikeOnPosix) {
  testing::TempDir dir;
  // The parent directory is what is missing. Windows has separate error codes for a missing path
  // and a missing file, and both have to end in the POSIX wording.
  const std::string path = PathText(dir.path() / "missing" / "x.log");
  auto file = File::OpenAppend(path, 0600);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(), "open " + path + ": no such file or directory");
  auto content = ReadWholeFile(path);
  ASSERT_FALSE(content);
  EXPECT_EQ(content.error().message(), "open " + path + ": no such file or directory");
}

TEST(PlatformWindowsTest, EnvironmentValuesArriveAsUtf8) {
  // Set through the wide call so that the test does not depend on the code page. U+00FC must
  // arrive as C3 BC and U+00DF as C3 9F.
  ASSERT_EQ(::_wputenv_s(L"ZF_PLATFORM_TEST_VALUE", L"gr\u00FC\u00DF"), 0);
  EXPECT_EQ(GetEnv("ZF_PLATFORM_TEST_VALUE"), std::optional<std::string>("gr\xC3\xBC\xC3\x9F"));
  ASSERT_EQ(::_wputenv_s(L"ZF_PLATFORM_TEST_VALUE", L""), 0);
  EXPECT_EQ(GetEnv("ZF_PLATFORM_TEST_VALUE"), std::nullopt);
}

TEST(PlatformWindowsTest, HostNameAndLoopbackNeedWinsock) {
  auto host = HostName();
  ASSERT_TRUE(host);
  EXPECT_FALSE(host->empty());
  struct Case {
    const char* host;
    bool loopback;
  };
  for (const Case& c : {Case{"127.0.0.1", true}, Case{"127.1.2.3", true}, Case{"::1", true},
                        Case{"10.0.0.1", false}, Case{"::2", false}, Case{"localhost", false}}) {
    EXPECT_EQ(IsLoopbackAddress(c.host), c.loopback) << c.host;
  }
}

TEST(PlatformWindowsTest, SyncOfAConsoleOrPipeSucceeds) {
  // Standard output is a pipe or a console here: nothing on a disk to commit.
  EXPECT_TRUE(File::Stdout().Sync());
}

TEST(PlatformWindowsTest, RunLockIsExclusiveUntilReleased) {
  testing::TempDir dir;
  const std::string path = PathText(dir.path() / kRunLockFileName);
  auto first = RunLock::Acquire(path);
  ASSERT_TRUE(first) << first.error().message();
  auto second = RunLock::Acquire(path);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "lock " + path + ": held by another process");
  { RunLock released = std::move(*first); }
  // The block above moved the lock into `released` and destroyed it at the brace. `first` is still
  // in scope, so this also shows that a moved-from lock holds nothing.
  EXPECT_TRUE(RunLock::Acquire(path));
}

TEST(PlatformWindowsTest, NewFilesAreNeverCreatedOverAnExistingName) {
  testing::TempDir dir;
  const std::string path = PathText(dir.path() / "feed.json");
  // The returned File is a temporary and closes at the end of the statement. The file itself stays
  // on disk, which is what the second CreateNew runs into.
  ASSERT_TRUE(File::CreateNew(path, 0600));
  auto again = File::CreateNew(path, 0600);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "create " + path + ": file exists");
  auto temp = File::CreateTempBeside(path);
  ASSERT_TRUE(temp);
  ASSERT_TRUE(temp->Write("new\n"));
  const std::string temp_name = temp->name();
  // Closed before the rename, because Windows refuses to rename a file whose open handle does not
  // share deletion.
  ASSERT_TRUE(temp->Close());
  // The target already exists here. The C library's rename fails in that case on Windows, so
  // ReplaceFile must overwrite explicitly.
  ASSERT_TRUE(ReplaceFile(temp_name, path));
  EXPECT_EQ(ReadAll(FsPath(path)), "new\n");
  EXPECT_TRUE(RemoveFile(path));
  EXPECT_TRUE(RemoveFile(path));  // already gone: no error
}

TEST(PlatformWindowsTest, ExitCodeReachesTheParent) {
  // A value other than 0 and 1 cannot be mistaken for a normal end or a general failure of the
  // child.
  EXPECT_EXIT(ExitProcess(7), ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace zf::platform
