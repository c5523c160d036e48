/*
 * Ends a run by turning its result into a log line, a telemetry post and an exit code. Finish
 * chooses the text, log level and code, then calls Report, which extends the caller's metrics,
 * fills a StatusMessage, renders it with ToJson and posts it. Report returns nothing, so its
 * failures end in the log and cannot reach the code that Finish returns.
 */
#include "zorvik/status_report.h"

#include <fmt/format.h>

#include "common/exit_status.h"
#include "json/date_time.h"
#include "zorvik/download.h"
#include "zorvik/status_message.h"

namespace zf::zorvik {

std::string TelemetryUrl(std::string_view base_url) {
  return fmt::format("{}/integrations/telemetry", base_url);
}

void Report(const ReportDeps& deps, std::string_view status, std::string_view msg,
            crowdstrike::Metric& metrics, const std::string& file_uuid) {
  // Comes before the first change to `metrics`, so a run without reporting leaves them as they
  // were.
  if (!deps.settings.report_status) return;
  // Must precede the copy into the message and the List() call below, or the version would be
  // absent from both.
  metrics.Add("clientVersion", kClientVersion);

  StatusMessage message;
  // An unreadable host name is sent as an empty "deviceID"; the member is not left out, because
  // the optional is set either way.
  message.device_id = deps.host_name().value_or("");
  message.id = std::string(kIntegrationId);
  if (!file_uuid.empty()) message.last_download_id = file_uuid;
  message.metrics = MetricMap(metrics.Entries().begin(), metrics.Entries().end());
  message.msg = std::string(msg);
  message.status = std::string(status);
  message.timestamp = json::FormatUtcSeconds(deps.clock.Now());

  auto json = ToJson(message);
  if (!json) {
    deps.log.Error(fmt::format("could not format status report: {}", json.error().message()));
    return;
  }
  deps.log.Info(fmt::format("Metrics report: {}", metrics.List()));
  // Logged before the request is built, because the payload option then moves the text out of
  // `json`.
  deps.log.Debug(fmt::format("sending status report: {}", *json));

  auto response = deps.rest.GetBody(
      TelemetryUrl(deps.settings.zorvik_base_url),
      {rest::SetMethod("POST"), rest::SetApiKey(deps.settings.zorvik_api_key), rest::SetTimeout(60),
       rest::SetUserAgent(std::string(kUserAgent)), rest::SetContentType("application/json"),
       rest::SetJsonPayload(std::move(*json))});
  // The answer's body is of no interest.
  if (response.body) response.body->Close();
  // A failed request ends here, so its status is not examined and one failure gives one log line.
  if (response.err) {
    deps.log.Error(fmt::format("error sending status message: {}", response.err->message()));
    return;
  }
  if (response.status != 200) {
    deps.log.Error(fmt::format("unexpected response from Zorvik status message endpoint: {}",
                               response.status));
  }
}

int Finish(const ReportDeps& deps, crowdstrike::Metric& metrics, const Status& result,
           const std::string& filename) {
  if (result) {
    const std::string msg(kImportSuccessful);
    deps.log.Info(msg);
    Report(deps, kStatusInfo, msg, metrics, filename);
    return kExitOk;
  }
  const std::string msg = fmt::format("IMPORT ABORTED; {}", result.error().message());
  deps.log.Error(msg);
  Report(deps, kStatusError, msg, metrics, filename);
  return kExitFailure;
}

}  // namespace zf::zorvik
