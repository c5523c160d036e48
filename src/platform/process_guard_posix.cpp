#ifndef _WIN32

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <utility>

#include "platform/platform.h"
#include "platform/process_guard.h"

namespace zf::platform {
namespace {

Error LockError(const std::string& path, std::string_view reason) {
  return Error("lock " + path + ": " + std::string(reason));
}

}  // namespace

Result<RunLock> RunLock::Acquire(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(LockError(path, ErrnoText(errno)));
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::unexpected(LockError(path, "held by another process"));
    return std::unexpected(LockError(path, ErrnoText(err)));
  }
  return RunLock(fd, path);
}

RunLock::RunLock(RunLock&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

RunLock& RunLock::operator=(RunLock&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(handle_);
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

RunLock::~RunLock() {
  // Closing the last descriptor of the open file releases the lock.
  if (handle_ >= 0) ::close(handle_);
}

Status DisableCoreDumps() {
  struct rlimit none {};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) {
    return std::unexpected(Error("disable core dumps: " + ErrnoText(errno)));
  }
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // A core pattern that pipes dumps to a helper is not bound by the limit above; a process
  // that is not dumpable is never dumped. (Sanitizer builds need to trace themselves.)
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    return std::unexpected(Error("disable core dumps: " + ErrnoText(errno)));
  }
#endif
  return {};
}

}  // namespace zf::platform

#endif  // _WIN32
