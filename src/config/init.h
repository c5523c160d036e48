// The start-up configuration step: declares every option of the option table (option_table.h),
// has the store load command line, environment and config.ini, reads every option into the
// settings, creates the process-wide logger and checks the settings. The first problem found ends
// the start: Init writes its message and hands back the exit code for the caller to end with.
//
// Runs once on the start-up thread before any other thread exists.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "config/option_table.h"
#include "config/settings.h"
#include "config/store.h"
#include "logging/logger.h"
#include "platform/process_guard.h"

namespace zf::config {

// What a successful start-up hands to the entry point.
struct Started {
  Settings settings;
  std::unique_ptr<logging::Logger> log;  // the process-wide logger
  // The working directory's run lock; held for as long as the process runs.
  std::optional<platform::RunLock> run_lock;
};

// Takes the run lock of the working directory (platform::RunLock::Acquire on
// platform::kRunLockFileName in production).
using RunLocker = std::function<Result<platform::RunLock>()>;

// The start-up step. Either the settings and the logger, or the exit code to end with (the
// messages have been written: 2 for a rejected command line or help, 1 for a configuration
// that cannot be used or a working directory another run holds). `clock` must outlive the
// logger. `lock_run`, when given, is called once the command line is accepted and before the
// log file is touched; without it no lock is taken.
std::variant<Started, ExitRequest> Init(Store& store, const Clock& clock,
                                        const RunLocker& lock_run = {});

}  // namespace zf::config
