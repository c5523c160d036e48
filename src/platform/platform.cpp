// The POSIX implementation (platform_windows.cpp has the Windows one).
#ifndef _WIN32
#include "platform/platform.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <utility>

namespace zf::platform {
namespace {

Error OsError(std::string_view operation, std::string_view name, int err) {
  return Error(std::string(operation) + " " + std::string(name) + ": " + ErrnoText(err));
}

// One write call, continued after a short write; EINTR is retried.
Status WriteAll(int fd, std::string_view data, std::string_view name) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(OsError("write", name, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
  return args;
}

void PrepareProcess() {}

std::optional<std::string> HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof(name)) != 0) return std::nullopt;
  name[HOST_NAME_MAX] = '\0';
  return std::string(name);
}

std::optional<std::string> GetEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void ExitProcess(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

void TuneAllocator() {
#if defined(__GLIBC__)
  ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

std::tm LocalTime(std::time_t t) {
  std::tm local{};
  ::localtime_r(&t, &local);
  return local;
}

bool IsLoopbackAddress(const std::string& host) {
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return ::inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::filesystem::path FsPath(std::string_view path) { return std::filesystem::path(path); }

std::string PathText(const std::filesystem::path& path) { return path.string(); }

std::FILE* OpenStdioFile(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

std::string ErrnoText(int err) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in `buffer`.
  std::string text = ::strerror_r(err, buffer, sizeof(buffer));
  if (!text.empty()) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

Status WriteStdout(std::string_view text) { return WriteAll(STDOUT_FILENO, text, "/dev/stdout"); }
Status WriteStderr(std::string_view text) { return WriteAll(STDERR_FILENO, text, "/dev/stderr"); }

Result<std::string> ReadWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(OsError("open", path, errno));
  std::string content;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(OsError("read", path, err));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

Status ReplaceFileContent(const std::string& path, std::string_view content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kLogFileMode);
  if (fd < 0) return std::unexpected(OsError("open", path, errno));
  Status written = WriteAll(fd, content, path);
  if (::close(fd) != 0 && written) return std::unexpected(OsError("close", path, errno));
  return written;
}

std::optional<unsigned> FileMode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<unsigned>(st.st_mode & 07777);
}

Status ReplaceFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return std::unexpected(OsError("rename " + from, to, errno));
  }
  return {};
}

Status RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(OsError("remove", path, errno));
  }
  return {};
}

Result<File> File::CreateNew(const std::string& path, unsigned mode) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  static_cast<mode_t>(mode));
  if (fd < 0) return std::unexpected(OsError("create", path, errno));
  return File(fd, path, true);
}

Result<File> File::CreateTempBeside(const std::string& target) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = target + ".tmp-";
    for (int i = 0; i < 6; ++i) path.push_back(kLetters[random() % (sizeof(kLetters) - 1)]);
    auto file = CreateNew(path, 0600);
    if (file || errno != EEXIST) return file;
  }
  return std::unexpected(OsError("create", target + ".tmp-*", EEXIST));
}

Result<File> File::OpenRead(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(OsError("open", path, errno));
  return File(fd, path, true);
}

Result<File> File::OpenAppend(const std::string& path, unsigned mode) {
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return std::unexpected(OsError("open", path, errno));
  return File(fd, path, true);
}

Result<File> File::CreateTruncated(const std::string& path, unsigned mode) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return std::unexpected(OsError("open", path, errno));
  return File(fd, path, true);
}

File File::Stdout() { return File(STDOUT_FILENO, "/dev/stdout", false); }

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      name_(std::move(other.name_)),
      owned_(std::exchange(other.owned_, false)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (owned_ && fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

File::~File() {
  if (owned_ && fd_ >= 0) ::close(fd_);
}

Status File::Write(std::string_view data) { return WriteAll(fd_, data, name_); }

Result<std::size_t> File::Read(char* buffer, std::size_t size) {
  while (true) {
    ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(OsError("read", name_, errno));
  }
}

Status File::Sync() {
  if (::fsync(fd_) == 0) return {};
  const int err = errno;
  // A terminal, pipe or socket has nothing on a disk to commit.
  struct stat st {};
  if ((err == EINVAL || err == ENOTSUP) && ::fstat(fd_, &st) == 0 &&
      (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
    return {};
  }
  return std::unexpected(OsError("sync", name_, err));
}

Status File::SetMode(unsigned mode) {
  if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0) {
    return std::unexpected(OsError("chmod", name_, errno));
  }
  return {};
}

Status File::Close() {
  if (!owned_ || fd_ < 0) return {};
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return std::unexpected(OsError("close", name_, errno));
  return {};
}

void StartDetachedThread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

}  // namespace zf::platform
#endif  // !_WIN32
