// Process-level protections: the advisory lock that keeps two runs off one working directory,
// and switching off core dumps (a dump of this process would hold its credentials).
//
// The POSIX implementation is process_guard_posix.cpp; another system supplies its own source
// with the same functions. Both functions are thread-safe; a RunLock is owned by one thread.
#pragma once

#include <string>

#include "common/error.h"

namespace zf::platform {

// The lock file the program takes in its working directory.
inline constexpr char kRunLockFileName[] = "zorvik-feeder.lock";

// An exclusive advisory lock on a file, held until the object is destroyed or the process
// ends. The operating system releases it when the process ends in any way (a crash
// included), so a lock is never left behind. The file itself stays; it holds nothing.
class RunLock {
 public:
  // Creates `path` when it is missing (owner-only, not through a symbolic link) and takes the
  // lock without waiting. Errors:
  //   "lock <path>: held by another process"   another process holds it
  //   "lock <path>: <reason>"                  the file cannot be created, opened or locked
  static Result<RunLock> Acquire(const std::string& path);

  RunLock(RunLock&& other) noexcept;
  RunLock& operator=(RunLock&& other) noexcept;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
  ~RunLock();

  const std::string& path() const { return path_; }

 private:
  RunLock(int handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  int handle_ = -1;
  std::string path_;
};

// Switches core dumps off for this process. Call once at start-up, before any secret is read.
// Failures are returned; the caller may go on.
Status DisableCoreDumps();

}  // namespace zf::platform
