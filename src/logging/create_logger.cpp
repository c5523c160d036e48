/*
 * Trims the old log first, then opens it for appending, picks the outputs and builds the logger
 * over them. The trim has to come before the open, because it can put a new file at the path and
 * an append handle opened earlier would go on writing to the replaced one. A failed trim is only
 * reported, and start-up continues with the log as it is.
 */
#include "logging/create_logger.h"

#include <fmt/format.h>

#include "logging/file_output.h"
#include "logging/retention.h"
#include "platform/platform.h"

namespace zf::logging {

std::unique_ptr<Logger> CreateLogger(const std::string& logfile, std::string_view level,
                                     std::int64_t log_retention_days, bool log_to_console,
                                     const Clock& clock) {
  if (auto trimmed = TrimLogFile(logfile, log_retention_days, clock.Now()); !trimmed) {
    (void)platform::WriteStdout(
        fmt::format("error writing cleaned log file: {}", trimmed.error().message()));
  }

  std::vector<std::shared_ptr<Output>> outputs;
  auto file = platform::File::OpenAppend(logfile, platform::kLogFileMode);
  if (file) {
    outputs.push_back(std::make_shared<FileOutput>(std::move(*file)));
    if (log_to_console) outputs.push_back(std::make_shared<FileOutput>(platform::File::Stdout()));
  } else {
    PlainLog(fmt::format(
        "error creating/opening logfile: {}; application will exclusivlely log to console",
        file.error().message()));
    outputs.push_back(std::make_shared<FileOutput>(platform::File::Stdout()));
  }

  // The level is set in a second step; an unknown name leaves it at info.
  auto logger = std::make_unique<Logger>(std::move(outputs), Level::kInfo, clock);
  logger->SetLevel(ParseLevel(level));
  (void)logger->Flush();
  return logger;
}

}  // namespace zf::logging
