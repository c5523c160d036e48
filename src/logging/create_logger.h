// Building the process-wide logger over the log file.
//
// CreateLogger trims the log file to the retention window, opens it in append mode (creating
// it with permission to read and write for everyone, before the umask) and logs to it and,
// when `log_to_console` is set, to standard output as well. When the file cannot be opened it
// says so through PlainLog and logs to standard output only. It never fails.
//
// Called once on the start-up thread; the logger it returns is thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "logging/logger.h"

namespace zf::logging {

// `logfile` is a path (relative to the working directory), `level` a level name (ParseLevel),
// `log_retention_days` the retention window in whole days. `clock` gives the retention cutoff
// and the entries' time stamps and must outlive the logger.
std::unique_ptr<Logger> CreateLogger(const std::string& logfile, std::string_view level,
                                     std::int64_t log_retention_days, bool log_to_console,
                                     const Clock& clock);

}  // namespace zf::logging
