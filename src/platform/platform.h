// Operating-system services that differ between platforms. A port to another system changes
// this unit only.
#pragma once

#include <optional>
#include <string>

namespace zf::platform {

// The machine's host name, or nothing when it cannot be read.
std::optional<std::string> HostName();

// Flushes the C standard streams and ends the process at once with `code`. Threads still
// running (token renewal, abandoned workers) end with the process; no destructor runs.
[[noreturn]] void ExitProcess(int code);

// Permission bits for files the program creates (log file, feed file), before the umask.
inline constexpr unsigned kLogFileMode = 0666;
inline constexpr unsigned kFeedFileMode = 0666;

}  // namespace zf::platform
