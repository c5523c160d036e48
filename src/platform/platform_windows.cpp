// The Windows implementation (platform.cpp has the POSIX one). Paths and texts are UTF-8 inside
// the program and UTF-16 at the Windows API; files are opened through CreateFileW and then used
// as C runtime descriptors in binary mode, so that "\n" is written as it is.
#ifdef _WIN32
// winsock2.h comes before windows.h, and windows.h before the other Windows headers.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sddl.h>
#include <aclapi.h>
#include <shellapi.h>
// clang-format on
// windows.h names ReplaceFileW "ReplaceFile"; the platform function of that name is meant here.
#undef ReplaceFile

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <random>
#include <system_error>
#include <utility>

#include "platform/platform.h"
#include "platform/process_guard.h"

namespace zf::platform {
namespace {

std::wstring Wide(std::string_view text) {
  if (text.empty()) return {};
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string Utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

// The errno value closest to a Windows error code, so that messages read as on POSIX.
int ErrnoFromWindows(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    default:
      return EIO;
  }
}

Error OsError(std::string_view operation, std::string_view name, int err) {
  return Error(std::string(operation) + " " + std::string(name) + ": " + ErrnoText(err));
}

Status WriteAll(int fd, std::string_view data, std::string_view name) {
  while (!data.empty()) {
    const unsigned chunk =
        data.size() > (1u << 30) ? (1u << 30) : static_cast<unsigned>(data.size());
    const int n = ::_write(fd, data.data(), chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(OsError("write", name, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void SetBinaryStreams() {
  ::_setmode(0, _O_BINARY);
  ::_setmode(1, _O_BINARY);
  ::_setmode(2, _O_BINARY);
}

// Standard streams in binary mode before the first write through them, even when
// PrepareProcess was not called (unit tests).
void EnsureBinaryStreams() {
  static std::once_flag once;
  std::call_once(once, SetBinaryStreams);
}

// Winsock, started once before its first use (gethostname, inet_pton).
bool StartWinsock() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

// A security descriptor that lets only the current user in: the equivalent of mode 0600 for a
// file created with it. Empty when the user's SID cannot be read (the file then gets the
// folder's inherited permissions).
struct OwnerOnlySecurity {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ~OwnerOnlySecurity() {
    if (descriptor != nullptr) ::LocalFree(descriptor);
  }
};

bool MakeOwnerOnlySecurity(OwnerOnlySecurity& out) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  auto buffer = std::make_unique<unsigned char[]>(size);
  const bool got = size > 0 && ::GetTokenInformation(token, TokenUser, buffer.get(), size, &size);
  ::CloseHandle(token);
  if (!got) return false;
  LPWSTR sid_text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &sid_text))
    return false;
  // Protected DACL (nothing inherited) with full access for the user only.
  std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid_text) + L")";
  ::LocalFree(sid_text);
  return ::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                &out.descriptor, nullptr) != 0;
}

// Opens `path` with CreateFileW and wraps the handle in a C runtime descriptor. Modes without
// group and other bits (0600) create the file for its owner only; readers, writers and
// renames by other processes are allowed while it is open, as on POSIX.
int OpenDescriptor(const std::string& path, DWORD access, DWORD disposition, unsigned mode,
                   int crt_flags, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  OwnerOnlySecurity owner_only;
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof(attributes);
  attributes.bInheritHandle = FALSE;
  if ((mode & 077) == 0 && MakeOwnerOnlySecurity(owner_only)) {
    attributes.lpSecurityDescriptor = owner_only.descriptor;
  }
  HANDLE handle = ::CreateFileW(Wide(path).c_str(), access,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &attributes,
                                disposition, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = ErrnoFromWindows(::GetLastError());
    return -1;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), crt_flags | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    errno = EMFILE;
  }
  return fd;
}

}  // namespace

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (wide == nullptr) {
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
    return args;
  }
  for (int i = 0; i < count; ++i) args.push_back(Utf8(wide[i]));
  ::LocalFree(wide);
  return args;
}

void PrepareProcess() {
  EnsureBinaryStreams();
  // No "program has stopped working" dialog and no Windows Error Reporting dump: a crash just
  // ends the process with a failure code (a console program's abort() prints to stderr only).
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

std::optional<std::string> HostName() {
  if (!StartWinsock()) return std::nullopt;
  char name[256] = {};
  if (::gethostname(name, sizeof(name)) != 0) return std::nullopt;
  name[sizeof(name) - 1] = '\0';
  return std::string(name);
}

std::optional<std::string> GetEnv(const std::string& name) {
  const std::wstring wide_name = Wide(name);
  ::SetLastError(ERROR_SUCCESS);
  DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  size = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  value.resize(size);
  return Utf8(value);
}

void ExitProcess(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

void IgnoreBrokenPipe() {
  // Windows has no SIGPIPE: a write to a closed pipe already fails with an error.
}

void TuneAllocator() {}

std::tm LocalTime(std::time_t t) {
  std::tm local{};
  ::localtime_s(&local, &t);
  return local;
}

bool IsLoopbackAddress(const std::string& host) {
  StartWinsock();
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
  static constexpr unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(&v6, kLoopback, sizeof(kLoopback)) == 0;
}

std::filesystem::path FsPath(std::string_view path) { return std::filesystem::path(Wide(path)); }

std::string PathText(const std::filesystem::path& path) { return Utf8(path.native()); }

std::FILE* OpenStdioFile(const std::string& path, const char* mode) {
  return ::_wfopen(Wide(path).c_str(), Wide(mode).c_str());
}

std::string ErrnoText(int err) {
  char buffer[256] = {};
  ::strerror_s(buffer, sizeof(buffer), err);
  std::string text = buffer;
  if (!text.empty()) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

Status WriteStdout(std::string_view text) {
  EnsureBinaryStreams();
  return WriteAll(1, text, "/dev/stdout");
}

Status WriteStderr(std::string_view text) {
  EnsureBinaryStreams();
  return WriteAll(2, text, "/dev/stderr");
}

Result<std::string> ReadWholeFile(const std::string& path) {
  const int fd = OpenDescriptor(path, GENERIC_READ, OPEN_EXISTING, 0666, _O_RDONLY);
  if (fd < 0) return std::unexpected(OsError("open", path, errno));
  std::string content;
  char buffer[65536];
  while (true) {
    const int n = ::_read(fd, buffer, sizeof(buffer));
    if (n < 0) {
      const int err = errno;
      ::_close(fd);
      return std::unexpected(OsError("read", path, err));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::_close(fd);
  return content;
}

Status ReplaceFileContent(const std::string& path, std::string_view content) {
  auto file = File::CreateTruncated(path, kLogFileMode);
  if (!file) return std::unexpected(file.error());
  Status written = file->Write(content);
  Status closed = file->Close();
  if (!written) return written;
  return closed;
}

std::optional<unsigned> FileMode(const std::string& path) {
  // No permission bits on Windows: what the attributes say, in POSIX terms (read-only files
  // lack the write bits).
  const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444u : 0666u;
}

Status ReplaceFile(const std::string& from, const std::string& to) {
  if (!::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return std::unexpected(OsError("rename " + from, to, ErrnoFromWindows(::GetLastError())));
  }
  return {};
}

Status RemoveFile(const std::string& path) {
  if (!::DeleteFileW(Wide(path).c_str())) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
    return std::unexpected(OsError("remove", path, ErrnoFromWindows(error)));
  }
  return {};
}

Result<File> File::OpenAppend(const std::string& path, unsigned mode) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end of the file, also
  // when another process appends to it.
  const int fd =
      OpenDescriptor(path, GENERIC_READ | FILE_APPEND_DATA, OPEN_ALWAYS, mode, _O_RDWR | _O_APPEND);
  if (fd < 0) return std::unexpected(OsError("open", path, errno));
  return File(fd, path, true);
}

Result<File> File::CreateTruncated(const std::string& path, unsigned mode) {
  const int fd =
      OpenDescriptor(path, GENERIC_READ | GENERIC_WRITE | WRITE_DAC, CREATE_ALWAYS, mode, _O_RDWR);
  if (fd < 0) return std::unexpected(OsError("open", path, errno));
  return File(fd, path, true);
}

Result<File> File::CreateNew(const std::string& path, unsigned mode) {
  // CREATE_NEW fails on any existing name, a symbolic link included, so a link planted there
  // is never followed.
  const int fd = OpenDescriptor(path, GENERIC_READ | GENERIC_WRITE | WRITE_DAC, CREATE_NEW, mode,
                                _O_RDWR, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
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
  const int fd = OpenDescriptor(path, GENERIC_READ, OPEN_EXISTING, 0666, _O_RDONLY);
  if (fd < 0) return std::unexpected(OsError("open", path, errno));
  return File(fd, path, true);
}

File File::Stdout() {
  EnsureBinaryStreams();
  return File(1, "/dev/stdout", false);
}

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      name_(std::move(other.name_)),
      owned_(std::exchange(other.owned_, false)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (owned_ && fd_ >= 0) ::_close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

File::~File() {
  if (owned_ && fd_ >= 0) ::_close(fd_);
}

Result<std::size_t> File::Read(char* buffer, std::size_t size) {
  const unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
  const int n = ::_read(fd_, buffer, chunk);
  if (n < 0) return std::unexpected(OsError("read", name_, errno));
  return static_cast<std::size_t>(n);
}

Status File::SetMode(unsigned mode) {
  // Windows has no permission bits: a mode without group and other bits makes the file
  // owner-only; any other mode leaves its permissions as they are.
  if ((mode & 077) != 0) return {};
  OwnerOnlySecurity owner_only;
  if (!MakeOwnerOnlySecurity(owner_only)) return std::unexpected(OsError("chmod", name_, EPERM));
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  ::GetSecurityDescriptorDacl(owner_only.descriptor, &present, &dacl, &defaulted);
  const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd_));
  if (::SetSecurityInfo(handle, SE_FILE_OBJECT,
                        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, dacl, nullptr) != ERROR_SUCCESS) {
    return std::unexpected(OsError("chmod", name_, EPERM));
  }
  return {};
}

Status File::Close() {
  if (!owned_ || fd_ < 0) return {};
  if (::_close(std::exchange(fd_, -1)) != 0) {
    return std::unexpected(OsError("close", name_, errno));
  }
  return {};
}

Status File::Write(std::string_view data) { return WriteAll(fd_, data, name_); }

Status File::Sync() {
  const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd_));
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(OsError("sync", name_, EBADF));
  // A console or pipe has nothing on a disk to commit.
  if (::GetFileType(handle) != FILE_TYPE_DISK) return {};
  if (!::FlushFileBuffers(handle)) {
    return std::unexpected(OsError("sync", name_, ErrnoFromWindows(::GetLastError())));
  }
  return {};
}

Result<RunLock> RunLock::Acquire(const std::string& path) {
  auto lock_error = [&path](std::string_view reason) {
    return Error("lock " + path + ": " + std::string(reason));
  };
  // The lock file itself, not a link's target, is opened (FILE_FLAG_OPEN_REPARSE_POINT).
  const int fd = OpenDescriptor(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, 0600, _O_RDWR,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
  if (fd < 0) return std::unexpected(lock_error(ErrnoText(errno)));
  OVERLAPPED whole{};
  const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                    MAXDWORD, &whole)) {
    const DWORD error = ::GetLastError();
    ::_close(fd);
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
      return std::unexpected(lock_error("held by another process"));
    }
    return std::unexpected(lock_error(ErrnoText(ErrnoFromWindows(error))));
  }
  return RunLock(fd, path);
}

RunLock::RunLock(RunLock&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

RunLock& RunLock::operator=(RunLock&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::_close(handle_);
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

RunLock::~RunLock() {
  // Closing the handle releases the lock (so does the end of the process).
  if (handle_ >= 0) ::_close(handle_);
}

Status DisableCoreDumps() {
  // Windows writes no core file; what it has is the crash dialog and Windows Error Reporting's
  // dump, both switched off here for this process.
  ::SetErrorMode(::GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  return {};
}

namespace {

unsigned __stdcall RunDetached(void* argument) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
  try {
    (*body)();
  } catch (...) {
    std::terminate();
  }
  return 0;
}

}  // namespace

void StartDetachedThread(std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  const auto handle = _beginthreadex(nullptr, 0, RunDetached, owned.get(), 0, nullptr);
  if (handle == 0) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "start thread");
  }
  owned.release();  // the thread owns it now
  CloseHandle(reinterpret_cast<HANDLE>(handle));
}

}  // namespace zf::platform
#endif  // _WIN32
