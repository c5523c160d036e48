// Operating-system services that differ between platforms: host name, environment, process
// exit, unbuffered standard streams and the few file operations the program needs (whole-file
// read and rewrite, append-mode files with explicit sync). A port to another system changes
// this unit only.
//
// Error texts follow the form "<operation> <name>: <reason>" with the reason in lower case,
// for example "open zorvik.log: permission denied". All functions are thread-safe; one File
// may be written from several threads only when the caller serializes the writes.
#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace zf::platform {

// Runs `body` on a new thread that nobody joins: it ends on its own, or with the process. An
// exception that leaves `body` ends the process (std::terminate), as with std::thread. Throws
// std::system_error when no thread can be started. POSIX: a detached std::thread. Windows: a
// system thread whose handle is closed at once; the MinGW runtime's pthread_detach races with
// the end of the thread it detaches and can leave later threads unable to start.
void StartDetachedThread(std::function<void()> body);

// True on systems whose paths may use "\" as a separator and begin with a drive letter
// (C:\ProgramData\zorvik\config.ini).
#ifdef _WIN32
inline constexpr bool kDrivePaths = true;
#else
inline constexpr bool kDrivePaths = false;
#endif

// The command-line arguments in UTF-8, the program name first. POSIX: argv as given. Windows:
// the process's UTF-16 command line converted, whatever the console's code page is.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Prepares the standard streams and the process for a console program: on Windows stdin,
// stdout and stderr carry bytes unchanged ("\n" stays "\n") and a crash ends the process without
// a dialog or a crash dump. Call once at start-up, before any thread exists.
void PrepareProcess();

// The machine's host name, or nothing when it cannot be read.
std::optional<std::string> HostName();

// The value of an environment variable, or nothing when it is not set.
std::optional<std::string> GetEnv(const std::string& name);

// Flushes the C standard streams and ends the process at once with `code`. Threads still
// running (token renewal, abandoned workers) end with the process; no destructor runs.
[[noreturn]] void ExitProcess(int code);

// Makes a write to a closed pipe or socket fail with an error instead of killing the
// process. Call once at start-up, before any thread exists.
void IgnoreBrokenPipe();

// Keeps the memory of large, short-lived buffers (Falcon pages of a megabyte and more, request
// bodies) in the heap for reuse instead of mapping and unmapping it for every request. Call once
// at start-up, before any thread exists.
void TuneAllocator();

// Permission bits for files the program creates (log file, feed file), before the umask: they
// hold indicator data and request details, so only the owner may read them.
inline constexpr unsigned kLogFileMode = 0600;
inline constexpr unsigned kFeedFileMode = 0600;

// The broken-down local time of `t` in the host's time zone.
std::tm LocalTime(std::time_t t);

// True when `host` is a numeric loopback address (127.0.0.0/8 or ::1).
bool IsLoopbackAddress(const std::string& host);

// A filesystem path for the UTF-8 text `path` (on Windows the narrow form would be read in the
// ANSI code page), and back.
std::filesystem::path FsPath(std::string_view path);
std::string PathText(const std::filesystem::path& path);

// Opens `path` (UTF-8) with std::fopen's `mode`; null with errno set on failure.
std::FILE* OpenStdioFile(const std::string& path, const char* mode);

// The reason text for an errno value, lower-cased in its first letter ("permission denied").
std::string ErrnoText(int err);

// Writes `text` to standard output / standard error with one write call, unbuffered (a short
// write is continued until everything is written or the stream fails).
Status WriteStdout(std::string_view text);
Status WriteStderr(std::string_view text);

// The permission bits of the file at `path` (its link target is followed), or nothing when it
// cannot be examined.
std::optional<unsigned> FileMode(const std::string& path);

// Moves the file `from` over `to` in one step: `to` then names the new file, or, on failure,
// still the old one. A symbolic link at `to` is replaced, never followed. Both must be in the
// same directory (or at least on the same file system).
Status ReplaceFile(const std::string& from, const std::string& to);

// Deletes the file (or link) at `path`. A missing file is not an error.
Status RemoveFile(const std::string& path);

// The whole content of the file at `path`.
Result<std::string> ReadWholeFile(const std::string& path);

// Replaces the content of the file at `path` by `content` (the file is truncated first and
// created with kLogFileMode when it is missing).
Status ReplaceFileContent(const std::string& path, std::string_view content);

// An open file or standard stream that lines are written to. Move-only; closes what it opened.
class File {
 public:
  // Opens `path` for reading and writing in append mode, creating it with `mode` (before the
  // umask) when it is missing.
  // On Windows, other processes may read (and rename or delete) the file while it is open.
  static Result<File> OpenAppend(const std::string& path, unsigned mode);
  // Creates `path` empty for writing (an existing file is truncated, keeping its permissions),
  // with `mode` (before the umask) when it is new.
  static Result<File> CreateTruncated(const std::string& path, unsigned mode);
  // Creates `path` as a new file for writing with `mode` (before the umask). Fails when
  // anything, a symbolic link included, already has that name ("create <path>: file exists"):
  // a link planted there is never followed.
  static Result<File> CreateNew(const std::string& path, unsigned mode);
  // Creates a new file with a unique name beside `target` ("<target>.tmp-XXXXXX", same
  // directory, so that ReplaceFile can move it over `target`), owner-only, never through a
  // link. name() is the temporary file's path.
  static Result<File> CreateTempBeside(const std::string& target);
  // Opens an existing file for reading.
  static Result<File> OpenRead(const std::string& path);
  // The process's standard output; not closed by the handle.
  static File Stdout();

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Writes `data` with one write call (continued only after a short write).
  Status Write(std::string_view data);
  // Reads up to `size` bytes; 0 at the end of the file.
  Result<std::size_t> Read(char* buffer, std::size_t size);
  // Commits what was written to stable storage (fsync). Terminals, pipes and sockets hold
  // nothing to commit: for them this succeeds without doing anything.
  Status Sync();
  // Sets the permission bits of the open file (not subject to the umask).
  Status SetMode(unsigned mode);
  // Closes the file now and reports a failure of the close; later calls do nothing.
  Status Close();

  const std::string& name() const { return name_; }

 private:
  File(int fd, std::string name, bool owned) : fd_(fd), name_(std::move(name)), owned_(owned) {}
  int fd_ = -1;
  std::string name_;
  bool owned_ = false;
};

}  // namespace zf::platform
