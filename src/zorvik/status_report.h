// The end of every default run: the outcome line, the status report to the Zorvik telemetry
// endpoint (unless zorvik.reportStatus is false) and the exit code, kExitOk without an error and
// kExitFailure with one. The exit code of a default run is decided here and nowhere else; the
// caller (app) ends the process with it.
//
// Runs on the main thread once the synchronisation has returned; the metrics must no longer be
// written by any other thread, except by abandoned workers of a failed run, whose additions go
// through the metric lock. A failed report is logged and never changes the exit code.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/error.h"
#include "config/settings.h"
#include "crowdstrike/metric.h"
#include "logging/logger.h"
#include "rest_client/rest_client.h"

namespace zf::zorvik {

inline constexpr double kClientVersion = 1.3;
inline constexpr std::string_view kImportSuccessful = "IMPORT SUCCESSFUL";

struct ReportDeps {
  const config::Settings& settings;
  rest::RestClient& rest;
  logging::Logger& log;
  const Clock& clock;
  // The machine's host name, or nothing when it cannot be read.
  std::function<std::optional<std::string>()> host_name;
};

// "<baseUrl>/integrations/telemetry".
std::string TelemetryUrl(std::string_view base_url);

// Adds "clientVersion" to `metrics`, logs "Metrics report: <metrics>" and the JSON at debug
// level ("sending status report: <json>"), and posts the report. `file_uuid` becomes
// "lastDownloadID" when it is not empty. Does nothing at all when reporting is switched off.
void Report(const ReportDeps& deps, std::string_view status, std::string_view msg,
            crowdstrike::Metric& metrics, const std::string& file_uuid);

// Logs the outcome ("IMPORT SUCCESSFUL" at info level, or "IMPORT ABORTED; <error>" at error
// level), reports it and returns the exit code.
int Finish(const ReportDeps& deps, crowdstrike::Metric& metrics, const Status& result,
           const std::string& filename);

}  // namespace zf::zorvik
