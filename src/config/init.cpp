/*
 * Runs the start in a fixed order: options are declared before the store loads its layers, the run
 * lock is taken before the logger opens the log file, and the settings are read before the logger
 * because they hold its file name and level. Problems met before the logger exists go out through
 * PlainLog, later ones through the logger.
 */
#include "config/init.h"

#include <fmt/format.h>

#include "config/startup_checks.h"
#include "logging/create_logger.h"

namespace zf::config {

std::variant<Started, ExitRequest> Init(Store& store, const Clock& clock,
                                        const RunLocker& lock_run) {
  DeclareOptions(store);
  auto loaded = store.LoadINI();
  // A ready-made exit request passes through with its own code; a failed status becomes
  // kExitFailure.
  if (auto* exit = std::get_if<ExitRequest>(&loaded)) return *exit;
  if (const Status& status = std::get<Status>(loaded); !status) {
    logging::PlainLog("failed to load config.ini: " + status.error().message());
    return ExitRequest{kExitFailure};
  }

  Started started;
  // Two runs on one working directory would trim the same log and share the feed file.
  if (lock_run) {
    auto lock = lock_run();
    if (!lock) {
      logging::PlainLog(fmt::format(
          "another run uses this working directory, or its lock file cannot be taken: {}",
          lock.error().message()));
      return ExitRequest{kExitFailure};
    }
    // Moved into the result so that the lock outlives this function; a later failed check destroys
    // `started` and the lock with it.
    started.run_lock = std::move(*lock);
  }
  Settings& s = started.settings;
  s.config_file = store.ConfigFilePath();
  // Reading has no effects; what is missing or wrong is reported once the logger exists.
  const std::vector<std::string> missing = ReadSettings(store, s);
  started.log =
      logging::CreateLogger(s.logfile, s.loglevel, s.log_retention_days, s.log_to_console, clock);

  if (store.ConfigGiven()) {
    started.log->Info(fmt::format("configuration read from {}", s.config_file));
  }
  WarnUnknownFileKeys(store, OptionTable(), *started.log);
  WarnSecretsOnCommandLine(store, OptionTable(), *started.log);
  if (!CheckSettings(missing, s, *started.log)) return ExitRequest{kExitFailure};

  if (auto flushed = started.log->Flush(); !flushed) {
    started.log->Error("can not sync logging lib %w ",
                       {logging::ErrorField("error", flushed.error())});
  }
  // Moved, not copied, into the variant, since Started holds a unique_ptr.
  return started;
}

}  // namespace zf::config
